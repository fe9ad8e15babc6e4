#pragma once
// What the notebook package's workbook tests share: the regions and notebooks attached to a fresh workbook, and
// files written and read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "notebook/book.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/regions/regions.h"

namespace qel::notebook::testing {

struct BookTest : ::testing::Test {
  BookTest() {
    sheet::AttachRegions();
    AttachNotebooks();
  }
  ~BookTest() override {
    DetachNotebooks();
    sheet::DetachRegions();
  }

  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);

  static std::string save(const sheet::Workbook& b) {
    std::string out;
    Status st = sheet::Write(b, out);
    EXPECT_TRUE(st) << st.error().Message();
    return out;
  }
  static Result<std::shared_ptr<sheet::Workbook>> open(const std::string& text) {
    qjson::Reader in(text);
    return sheet::readBook(in);
  }
  Output result(std::string nuon) {
    Output o;
    o.NUON = MakeBytes(std::move(nuon));
    return o;
  }
};

}  // namespace qel::notebook::testing
