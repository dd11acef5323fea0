#pragma once
// The purchase CSV's header: which column holds what, by canonical name or alias.
#include <array>

#include "platform/csv_reader.h"

namespace quillbank::purchases {

enum Column { platformColumn, productIDColumn, appUserIDColumn, productTypeColumn, storePayloadColumn, columnCount };

// The field position of each column, -1 for an optional column that is absent.
using ColumnPositions = std::array<int, columnCount>;

// Reads the first record as the header. Throws platform::Error for a header that cannot be read,
// an unsupported or repeated column, or a missing required one.
ColumnPositions readColumns(platform::CsvReader& reader);

}  // namespace quillbank::purchases
