#pragma once
// The checks of one purchase record that need no other record: everything but ownership and
// duplicates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_buffer.h"
#include "purchases/apple_jws.h"
#include "purchases/apple_keys.h"
#include "purchases/preflight.h"
#include "purchases/purchase_columns.h"

namespace quillbank::purchases {

// This class fills the rows' text storage front to back: the buffer that holds the file, whose
// records' texts never outgrow the records (each is a trimmed, unquoted part of one field), so the
// texts of a record that has been read only cover bytes already read.
class RowTexts {
 public:
  explicit RowTexts(platform::PageBuffer& storage) : storage_(storage) {}
  std::string_view keep(std::string_view text);
  // How many bytes from the start the texts take.
  size_t size() const { return used_; }

 private:
  platform::PageBuffer& storage_;
  size_t used_ = 0;
};

// Checks one record (its fields as read, the line it starts on) and returns its row, whose texts
// are kept in `texts`; for an Apple row, `apple` receives its keys (`transaction` is room for
// reading them, reused from row to row). The digest is left to the
// hashing thread. Throws platform::Error with the record's message.
PurchaseRow checkRecord(const ColumnPositions& positions, const std::vector<std::string>& fields, int64_t number,
                        RowTexts& texts, AppleTransaction& transaction, AppleKeys& apple, bool& isApple);

}  // namespace quillbank::purchases
