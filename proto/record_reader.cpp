/*
 * Words the faults that the typed readers share: both functions only return text, which a reader
 * hands to its source to become the fault.
 */
#include "proto/record_reader.hpp"

namespace wendro::proto::json_read {

std::string record_description(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string invalid_type(const Head& head, std::string_view expected) {
  return "invalid type: " + describe(head) + ", expected " + std::string(expected);
}

}  // namespace wendro::proto::json_read
