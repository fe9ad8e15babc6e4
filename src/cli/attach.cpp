// The subsystems above the model attach to its seams here, once, before the program touches a workbook. Each
// subsystem's package offers one function that attaches its implementations; adding a subsystem is one line below
// and one entry in this package's links.
#include "chart/image/attach.h"
#include "cli/cli.h"
#include "fileio/xlsx/xlsx.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "notebook/book.h"
#include "sheet/chart/chart.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"

namespace qel::cli {

void AttachSubsystems() {
  static const bool attached = [] {
    sheet::AttachRegions();
    sheet::AttachLinks();
    notebook::AttachNotebooks();
    sheet::AttachCharts();
    sheet::AttachPivots();
    sheet::tables::Attach();
    sheet::rules::AttachRules();
    macro::Attach();
    macro::AttachNotebookTrust();
    fileio::AttachXLSX();
    AttachRuleLooks();
    chart::AttachPictures();
    return true;
  }();
  (void)attached;
}

}  // namespace qel::cli
