#pragma once
// The page codecs of the Parquet reader behind one call: a compressed page into a buffer of its exact size.

#include <span>
#include <string_view>

#include "base/error.h"
#include "parquet/parquet.h"

namespace qel::parquet::detail {

// Decompresses src into dst, which must come out exactly full.
Status Decompress(Codec codec, std::string_view src, std::span<char> dst);

}  // namespace qel::parquet::detail
