// The footer (FileMetaData and the schema tree), page headers and offset indexes, decoded from the compact
// protocol. Fields this reader does not use are skipped; a field of an unexpected type is skipped as well, so a
// writer's extension cannot be mistaken for data.

#include <optional>
#include <string>
#include <utility>

#include "parquet/format_internal.h"
#include "parquet/thrift_internal.h"

namespace qel::parquet::detail {
namespace {

// Typed field reads: take the value when the wire type is the expected one, else skip it.
void i32(Thrift& t, std::uint8_t type, std::int32_t& out) {
  // The compact protocol stores a byte raw but 16- and 32-bit integers as zigzag varints, so a
  // byte needs its own read. The cast keeps its sign: 0xFF becomes -1, not 255.
  if (type == CI32 || type == CI16 || type == CByte) {
    out = type == CByte ? static_cast<std::int8_t>(t.Byte()) : t.I32();
  } else {
    t.Skip(type);
  }
}
void i32(Thrift& t, std::uint8_t type, std::optional<std::int32_t>& out) {
  // Decodes through a plain local so that out becomes engaged only when the wire type fits. A
  // skipped field stays empty, which callers can tell apart from a stored 0.
  std::int32_t v = 0;
  if (type == CI32 || type == CI16 || type == CByte) {
    i32(t, type, v);
    out = v;
  } else {
    t.Skip(type);
  }
}
void i64(Thrift& t, std::uint8_t type, std::int64_t& out) {
  // The three widths share one varint encoding, so a single read serves them. A byte is encoded
  // differently and is skipped here.
  if (type == CI64 || type == CI32 || type == CI16) {
    out = t.I64();
  } else {
    t.Skip(type);
  }
}
void i64(Thrift& t, std::uint8_t type, std::optional<std::int64_t>& out) {
  if (type == CI64 || type == CI32 || type == CI16) {
    out = t.I64();
  } else {
    t.Skip(type);
  }
}
void boolean(Thrift& t, std::uint8_t type, bool& out) {
  // A boolean field carries its value in the type code itself, so nothing more is read from the
  // stream on this branch.
  if (type == CTrue || type == CFalse) {
    out = Thrift::FieldBool(type);
  } else {
    t.Skip(type);
  }
}
void str(Thrift& t, std::uint8_t type, std::string& out) {
  if (type == CBinary) {
    out = std::string(t.Binary());
  } else {
    t.Skip(type);
  }
}
// Calls f(id, type) for each field of the struct that starts here.
template <typename F>
void fields(Thrift& t, F&& f) {
  // The callback must consume or skip the value of each field it is given; otherwise Next would
  // take value bytes for a field header. Nested structs go through here again, because compact
  // field ids are deltas within their own struct.
  t.BeginStruct();
  std::int16_t id = 0;
  std::uint8_t type = 0;
  while (t.Next(id, type)) f(id, type);
  t.EndStruct();
}
// Calls f() for each struct element of a list field; other lists are skipped.
template <typename F>
void structs(Thrift& t, std::uint8_t type, F&& f) {
  if (type != CList) {
    t.Skip(type);
    return;
  }
  std::uint8_t et = 0;
  std::uint32_t n = t.ListHeader(et);
  // The count comes from the file, so the Ok test matters: a list that claims millions of elements
  // in a few bytes stops at the first failed read.
  for (std::uint32_t i = 0; i < n && t.Ok(); i++) {
    if (et == CStruct) {
      f(n);
    } else {
      // Elements of another type are still stepped over one by one, which leaves the stream at the
      // field after the list.
      t.Skip(et);
    }
  }
}

// The unit is a union, where the id of the member present is the answer: 1, 2 and 3 line up with
// Millis, Micros and Nanos in TimeUnit. Any other id leaves None. The member has no content of
// interest, so it is skipped even when it matches.
TimeUnit timeUnit(Thrift& t) {
  TimeUnit u = TimeUnit::None;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    if (type == CStruct && id >= 1 && id <= 3) u = static_cast<TimeUnit>(id);
    t.Skip(type);
  });
  return u;
}

// Also a union: the member's id gives the kind, and only decimals, times, timestamps and integers
// have parameters that are decoded further.
LogicalType logicalType(Thrift& t) {
  LogicalType l;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    if (type != CStruct) {
      t.Skip(type);
      return;
    }
    switch (id) {
      case 5:
        l.Kind = LogicalKind::Decimal;
        fields(t, [&](std::int16_t f, std::uint8_t ft) {
          if (f == 1) {
            i32(t, ft, l.Scale);
          } else if (f == 2) {
            i32(t, ft, l.Precision);
          } else {
            t.Skip(ft);
          }
        });
        return;
      case 7:
      case 8:
        l.Kind = id == 7 ? LogicalKind::Time : LogicalKind::Timestamp;
        fields(t, [&](std::int16_t f, std::uint8_t ft) {
          if (f == 1) {
            boolean(t, ft, l.AdjustedToUTC);
          } else if (f == 2 && ft == CStruct) {
            l.Unit = timeUnit(t);
          } else {
            t.Skip(ft);
          }
        });
        return;
      case 10:
        l.Kind = LogicalKind::Integer;
        fields(t, [&](std::int16_t f, std::uint8_t ft) {
          // The width is taken only from a byte field. Any other wire type is skipped and BitWidth
          // stays 0.
          if (f == 1 && ft == CByte) {
            l.BitWidth = static_cast<std::int8_t>(t.Byte());
          } else if (f == 2) {
            boolean(t, ft, l.Signed);
          } else {
            t.Skip(ft);
          }
        });
        return;
      default:
        // LogicalKind uses the union's own ids, so id 14 casts straight to Uuid. Id 9 and ids
        // above 18 have no enumerator; they leave Kind at None, and walk then falls back on the
        // converted type.
        if ((id >= 1 && id <= 6) || (id >= 11 && id <= 18)) l.Kind = static_cast<LogicalKind>(id);
        t.Skip(type);
    }
  });
  return l;
}

// One schema element as stored, before the tree is rebuilt. The optional fields are those whose
// absence means something: no Type marks an element that is not a leaf, and no Rep is read as
// required.
struct Element {
  std::optional<std::int32_t> Type;
  std::int32_t TypeLength = 0;
  std::optional<std::int32_t> Rep;
  std::string Name;
  std::int32_t NumChildren = 0;
  std::optional<std::int32_t> Converted;
  std::int32_t Scale = 0;
  std::int32_t Precision = 0;
  std::optional<LogicalType> Logical;
};

Element schemaElement(Thrift& t) {
  Element e;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1: i32(t, type, e.Type); break;
      case 2: i32(t, type, e.TypeLength); break;
      case 3: i32(t, type, e.Rep); break;
      case 4: str(t, type, e.Name); break;
      case 5: i32(t, type, e.NumChildren); break;
      case 6: i32(t, type, e.Converted); break;
      case 7: i32(t, type, e.Scale); break;
      case 8: i32(t, type, e.Precision); break;
      case 10:
        if (type == CStruct) {
          e.Logical = logicalType(t);
        } else {
          t.Skip(type);
        }
        break;
      default: t.Skip(type);
    }
  });
  return e;
}

// The logical type an old converted type stands for.
LogicalType fromConverted(ConvertedType c, const Element& e) {
  LogicalType l;
  auto integer = [&](int bits, bool sign) {
    l.Kind = LogicalKind::Integer;
    l.BitWidth = static_cast<std::int8_t>(bits);
    l.Signed = sign;
  };
  // Converted time types have no field for UTC adjustment, so it is set for all four of them.
  auto time = [&](LogicalKind k, TimeUnit u) {
    l.Kind = k;
    l.Unit = u;
    l.AdjustedToUTC = true;
  };
  // There is no default case: walk converts only numbers 0 to 21, and each of those has a case
  // here.
  switch (c) {
    case ConvertedType::UTF8: l.Kind = LogicalKind::String; break;
    case ConvertedType::MAP:
    case ConvertedType::MAP_KEY_VALUE: l.Kind = LogicalKind::Map; break;
    case ConvertedType::LIST: l.Kind = LogicalKind::List; break;
    case ConvertedType::ENUM: l.Kind = LogicalKind::Enum; break;
    case ConvertedType::DECIMAL:
      l.Kind = LogicalKind::Decimal;
      l.Scale = e.Scale;
      l.Precision = e.Precision;
      break;
    case ConvertedType::DATE: l.Kind = LogicalKind::Date; break;
    case ConvertedType::TIME_MILLIS: time(LogicalKind::Time, TimeUnit::Millis); break;
    case ConvertedType::TIME_MICROS: time(LogicalKind::Time, TimeUnit::Micros); break;
    case ConvertedType::TIMESTAMP_MILLIS: time(LogicalKind::Timestamp, TimeUnit::Millis); break;
    case ConvertedType::TIMESTAMP_MICROS: time(LogicalKind::Timestamp, TimeUnit::Micros); break;
    case ConvertedType::UINT_8: integer(8, false); break;
    case ConvertedType::UINT_16: integer(16, false); break;
    case ConvertedType::UINT_32: integer(32, false); break;
    case ConvertedType::UINT_64: integer(64, false); break;
    case ConvertedType::INT_8: integer(8, true); break;
    case ConvertedType::INT_16: integer(16, true); break;
    case ConvertedType::INT_32: integer(32, true); break;
    case ConvertedType::INT_64: integer(64, true); break;
    case ConvertedType::JSON: l.Kind = LogicalKind::Json; break;
    case ConvertedType::BSON: l.Kind = LogicalKind::Bson; break;
    case ConvertedType::INTERVAL: break;
  }
  return l;
}

// Bounds the recursion in walk, whose depth is dictated by the file. Walk may be entered with 100
// names on the path, so a leaf's path holds at most 101.
constexpr int kMaxSchemaDepth = 100;

// Walks the flattened schema tree below element i (already consumed), appending its leaves.
Status walk(const std::vector<Element>& els, std::size_t& i, int children, std::vector<std::string>& path,
            int def, int rep, std::vector<Column>& out) {
  if (path.size() > kMaxSchemaDepth) return Fail("schema nested too deeply");
  for (int c = 0; c < children; c++) {
    // The child count is also the file's claim; this test ends the loop as soon as the elements
    // run out, however large the count.
    if (i >= els.size()) return Fail("schema has fewer elements than its groups declare");
    // The index is shared with the recursive calls, so after a group returns it already points at
    // the group's next sibling. For a root with children a (a group holding b) and c, it moves
    // past a, then b inside the recursion, then c.
    const Element& e = els[i++];
    // Levels are copied per child so that siblings do not add to each other. An optional group
    // holding a repeated group holding an optional leaf gives definition levels 1, 2, 3 and
    // repetition levels 0, 1, 1, so the leaf gets MaxDef 3 and MaxRep 1.
    int d = def, r = rep;
    if (e.Rep == static_cast<int>(Repetition::Optional)) d++;
    if (e.Rep == static_cast<int>(Repetition::Repeated)) {
      d++;
      r++;
    }
    path.push_back(e.Name);
    // A positive child count makes the element a group even if it also names a type. An element
    // with neither children nor a type adds no column.
    if (e.NumChildren > 0) {
      QEL_TRY(walk(els, i, e.NumChildren, path, d, r, out));
    } else if (e.Type) {
      Column col;
      col.Path = path;
      if (*e.Type < 0 || *e.Type > 7) return Fail("column {}: unknown physical type {}", col.Name(), *e.Type);
      col.Physical = static_cast<Type>(*e.Type);
      col.TypeLength = e.TypeLength;
      // INT96 is 12 bytes by definition, so whatever length the file states is overridden.
      if (col.Physical == Type::Int96) col.TypeLength = 12;
      if (col.Physical == Type::FixedLenByteArray && (e.TypeLength <= 0 || e.TypeLength > (1 << 24))) {
        return Fail("column {}: bad fixed length {}", col.Name(), e.TypeLength);
      }
      if (e.Rep && (*e.Rep < 0 || *e.Rep > 2)) return Fail("column {}: bad repetition {}", col.Name(), *e.Rep);
      col.Rep = static_cast<Repetition>(e.Rep.value_or(0));
      // An unknown converted type is only an annotation and is dropped; the column stays readable
      // by its physical type.
      if (e.Converted && *e.Converted >= 0 && *e.Converted <= 21) {
        col.Converted = static_cast<ConvertedType>(*e.Converted);
      }
      // The newer annotation wins when both are present. The converted type fills in only when the
      // logical type is missing or of an unrecognised kind.
      if (e.Logical && e.Logical->Kind != LogicalKind::None) {
        col.Logical = *e.Logical;
      } else if (col.Converted) {
        col.Logical = fromConverted(*col.Converted, e);
      }
      // Each name on the path adds at most one to either level, so the depth limit keeps both well
      // within 16 bits.
      col.MaxDef = static_cast<std::int16_t>(d);
      col.MaxRep = static_cast<std::int16_t>(r);
      out.push_back(std::move(col));
    }
    path.pop_back();
  }
  return Ok();
}

ColumnChunk columnMeta(Thrift& t, bool& hasType) {
  ColumnChunk c;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    std::int32_t v = 0;
    switch (id) {
      case 1:
        // Starting from -1 makes a field of the wrong wire type, which i32 skips, count as an
        // unknown type rather than as 0, which is BOOLEAN.
        v = -1;
        i32(t, type, v);
        hasType = v >= 0 && v <= 7;
        if (hasType) c.Physical = static_cast<Type>(v);
        break;
      case 4:
        v = -1;
        i32(t, type, v);
        // An unknown codec is kept as -1 rather than reported here, because the row group and
        // column name needed for the message are known only to ParseFileMetaData.
        c.Compression = static_cast<Codec>(v >= 0 && v <= 7 ? v : -1);
        break;
      case 5: i64(t, type, c.NumValues); break;
      case 7: i64(t, type, c.CompressedSize); break;
      case 9: i64(t, type, c.DataPageOffset); break;
      case 11: i64(t, type, c.DictionaryPageOffset); break;
      default: t.Skip(type);
    }
  });
  return c;
}

}  // namespace

// Works in two passes: the first decodes everything and merely notes problems, the second builds
// the leaves and checks the chunks against them. Checks that join schema and row groups therefore
// do not depend on the order of the footer's fields. On an error m may be partly filled.
Status ParseFileMetaData(std::string_view buf, File::Meta& m) {
  Thrift t(buf);
  std::vector<Element> els;
  bool encrypted = false;
  std::string bad;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 2:
        structs(t, type, [&](std::uint32_t n) {
          if (els.empty()) els.reserve(n);
          els.push_back(schemaElement(t));
        });
        break;
      case 3: i64(t, type, m.NumRows); break;
      case 4:
        structs(t, type, [&](std::uint32_t) {
          RowGroup g;
          fields(t, [&](std::int16_t gid, std::uint8_t gt) {
            if (gid == 3) {
              i64(t, gt, g.NumRows);
            } else if (gid == 1) {
              structs(t, gt, [&](std::uint32_t) {
                ColumnChunk c;
                bool hasMeta = false, hasType = false, external = false;
                // The index position is held in locals because the assignment from columnMeta
                // replaces the whole chunk; it is copied in once all fields are read, whatever
                // their order.
                std::optional<std::int64_t> oio;
                std::int32_t oil = 0;
                fields(t, [&](std::int16_t cid, std::uint8_t ct) {
                  switch (cid) {
                    case 1:
                      // The mere presence of a file path marks the chunk as external; its text is
                      // not looked at.
                      external = true;
                      t.Skip(ct);
                      break;
                    case 3:
                      if (ct == CStruct) {
                        c = columnMeta(t, hasType);
                        hasMeta = true;
                      } else {
                        t.Skip(ct);
                      }
                      break;
                    case 4: i64(t, ct, oio); break;
                    case 5: i32(t, ct, oil); break;
                    case 8:
                    case 9:
                      encrypted = true;
                      t.Skip(ct);
                      break;
                    default: t.Skip(ct);
                  }
                });
                if (external && bad.empty()) bad = "a column chunk lies in another file, which is not supported";
                // An encrypted chunk may lack readable metadata, so this complaint is withheld
                // once encryption has been seen.
                if ((!hasMeta || !hasType) && bad.empty() && !encrypted) bad = "a column chunk has no metadata";
                c.OffsetIndexOffset = oio;
                c.OffsetIndexLength = oil;
                g.Columns.push_back(c);
              });
            } else {
              t.Skip(gt);
            }
          });
          m.Groups.push_back(std::move(g));
        });
        break;
      case 6: str(t, type, m.CreatedBy); break;
      case 8:
        encrypted = true;
        t.Skip(type);
        break;
      default: t.Skip(type);
    }
  });
  // The order matters: after a failed decode the other findings rest on partial data, and
  // encryption explains missing metadata better than the noted problem would.
  if (!t.Ok()) return Fail("bad file metadata: {}", t.Why());
  if (encrypted) return Fail("encrypted Parquet files are not supported");
  if (!bad.empty()) return Fail("{}", bad);
  if (els.empty()) return Fail("bad file metadata: no schema");
  if (m.NumRows < 0) return Fail("bad file metadata: negative row count");
  // Element 0 is the root. It supplies the number of top-level fields, but its name enters no path
  // and its repetition adds no level.
  std::size_t i = 1;
  std::vector<std::string> path;
  QEL_TRY(walk(els, i, els[0].NumChildren, path, 0, 0, m.Leaves));
  // With 5 elements and a root that declares 2 leaves, the walk ends at index 3 and 2 elements are
  // reported as outside the tree.
  if (i != els.size()) return Fail("bad schema: {} elements outside the tree", els.size() - i);

  for (std::size_t g = 0; g < m.Groups.size(); g++) {
    RowGroup& rg = m.Groups[g];
    if (rg.NumRows < 0) return Fail("row group {}: negative row count", g);
    // Chunks are matched to leaves by position alone, so the counts must agree before the loop
    // below indexes both.
    if (rg.Columns.size() != m.Leaves.size()) {
      return Fail("row group {}: {} column chunks for {} columns", g, rg.Columns.size(), m.Leaves.size());
    }
    for (std::size_t c = 0; c < rg.Columns.size(); c++) {
      ColumnChunk& cc = rg.Columns[c];
      const Column& col = m.Leaves[c];
      if (cc.Physical != col.Physical) {
        return Fail("row group {}, column {}: chunk type {} differs from schema type {}", g, col.Name(),
                    TypeName(cc.Physical), TypeName(col.Physical));
      }
      // Only numbers outside the Codec enum stop here; LZO is a known number and passes.
      if (static_cast<int>(cc.Compression) < 0) return Fail("row group {}, column {}: unknown codec", g, col.Name());
      // A dictionary offset counts only when it is positive and precedes the data pages. With data
      // at 500, a dictionary at 100 gives Start 100, while one at 0 or 600 leaves Start at 500.
      cc.Start = cc.DataPageOffset;
      if (cc.DictionaryPageOffset && *cc.DictionaryPageOffset > 0 && *cc.DictionaryPageOffset < cc.DataPageOffset) {
        cc.Start = *cc.DictionaryPageOffset;
      }
      // The order of the tests prevents overflow: Start is first confined to the file, then the
      // size is compared with the room left, and only then are the two added. In a 1000-byte file,
      // Start 900 with size 200 fails because 200 exceeds 100.
      if (cc.NumValues < 0 || cc.CompressedSize < 0 || cc.Start < 0 || cc.Start > m.Size ||
          cc.CompressedSize > m.Size - cc.Start || cc.DataPageOffset < cc.Start ||
          cc.DataPageOffset > cc.Start + cc.CompressedSize) {
        return Fail("row group {}, column {}: column chunk lies outside the file", g, col.Name());
      }
      if (cc.OffsetIndexOffset &&
          (*cc.OffsetIndexOffset < 0 || cc.OffsetIndexLength <= 0 || *cc.OffsetIndexOffset > m.Size ||
           cc.OffsetIndexLength > m.Size - *cc.OffsetIndexOffset)) {
        cc.OffsetIndexOffset.reset();  // a bad page index only costs the fast seek
      }
    }
  }
  return Ok();
}

// The buffer may run on into page data, since decoding stops at the end of the struct. The header
// is reset first, so a repeated call with more bytes starts from the defaults.
Status ParsePageHeader(std::string_view buf, PageHeader& h, std::size_t& used, bool& isShort) {
  Thrift t(buf);
  h = PageHeader{};
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    switch (id) {
      case 1: i32(t, type, h.Type); break;
      case 2: i32(t, type, h.UncompressedSize); break;
      case 3: i32(t, type, h.CompressedSize); break;
      case 5:
      case 7:
        // The detail struct is decoded only if it matches the page type already read, so field 1
        // must come before it. A detail for another type, or one ahead of the type, is skipped and
        // HasDetail stays false.
        if (type != CStruct || (id == 5 ? h.Type != DataPage : h.Type != DictionaryPage)) {
          t.Skip(type);
          break;
        }
        h.HasDetail = true;
        fields(t, [&](std::int16_t f, std::uint8_t ft) {
          switch (f) {
            case 1: i32(t, ft, h.NumValues); break;
            case 2: i32(t, ft, h.Encoding); break;
            // In a dictionary page header field 3 is a boolean, which i32 skips, so DefEncoding
            // keeps its default there.
            case 3: i32(t, ft, h.DefEncoding); break;
            case 4: i32(t, ft, h.RepEncoding); break;
            default: t.Skip(ft);
          }
        });
        break;
      case 8:
        if (type != CStruct || h.Type != DataPageV2) {
          t.Skip(type);
          break;
        }
        h.HasDetail = true;
        fields(t, [&](std::int16_t f, std::uint8_t ft) {
          switch (f) {
            case 1: i32(t, ft, h.NumValues); break;
            case 2: i32(t, ft, h.NumNulls); break;
            case 3: i32(t, ft, h.NumRows); break;
            // The v2 header numbers its fields differently: the encoding is field 4 here and field
            // 2 in the headers above.
            case 4: i32(t, ft, h.Encoding); break;
            case 5: i32(t, ft, h.DefLength); break;
            case 6: i32(t, ft, h.RepLength); break;
            case 7: boolean(t, ft, h.IsCompressed); break;
            default: t.Skip(ft);
          }
        });
        break;
      default: t.Skip(type);
    }
  });
  isShort = false;
  if (!t.Ok()) {
    // Only this path can report a short buffer, and it leaves used untouched. The size error below
    // is final: more bytes would not change it.
    isShort = t.Short();
    return Fail("bad page header: {}", t.Why());
  }
  used = t.Pos();
  // Both sizes start at -1, so a header that omits one is refused here as well.
  if (h.CompressedSize < 0 || h.UncompressedSize < 0) return Fail("bad page header: negative page size");
  return Ok();
}

// Only the decoding is judged here; offsets, sizes and row numbers are returned as read. An index
// without a location list gives an empty vector, not an error.
Result<std::vector<PageLocation>> ParseOffsetIndex(std::string_view buf) {
  Thrift t(buf);
  std::vector<PageLocation> locs;
  fields(t, [&](std::int16_t id, std::uint8_t type) {
    if (id != 1) {
      t.Skip(type);
      return;
    }
    structs(t, type, [&](std::uint32_t n) {
      if (locs.empty()) locs.reserve(n);
      PageLocation p;
      fields(t, [&](std::int16_t f, std::uint8_t ft) {
        switch (f) {
          case 1: i64(t, ft, p.Offset); break;
          case 2: i32(t, ft, p.Size); break;
          case 3: i64(t, ft, p.FirstRow); break;
          default: t.Skip(ft);
        }
      });
      locs.push_back(p);
    });
  });
  if (!t.Ok()) return Fail("bad page index: {}", t.Why());
  return locs;
}

}  // namespace qel::parquet::detail
