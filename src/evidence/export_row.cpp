/*
 * Maps a row's store and product type to the fixed lower-case words with which, among other uses,
 * the fetch journal writes them.
 */
#include "evidence/export_row.h"

namespace quillbank::evidence {

std::string_view storeName(Store store) { return store == Store::apple ? "apple" : "google"; }

std::string_view productTypeName(ProductType type) {
  switch (type) {
    case ProductType::subscription:
      return "subscription";
    case ProductType::oneTimeProduct:
      return "one_time_product";
    case ProductType::unknown:
      break;
  }
  return "";
}

}  // namespace quillbank::evidence
