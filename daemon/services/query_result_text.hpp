#pragma once

// The JSON text of a query's result, {"changes":0,"rows":[...]}, written row by row as SQLite
// steps, so that a large result never exists as a generic JSON value. The bytes are those the
// generic value of the same rows would dump to: each row an object with its members in
// ascending byte order, of two columns with the same name the later one's value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace wendro::daemon::services {

class QueryResultText {
 public:
  /// `names` are the statement's result column names, already valid UTF-8.
  explicit QueryResultText(const std::vector<std::string>& names);
  ~QueryResultText();
  QueryResultText(const QueryResultText&) = delete;
  QueryResultText& operator=(const QueryResultText&) = delete;

  /// Appends the row the statement stands on.
  void add_row(sqlite3_stmt* stmt);
  std::size_t rows() const { return rows_; }
  /// Bytes of JSON the rows have taken so far.
  std::size_t rows_bytes() const;
  /// The whole text; the writer is spent.
  std::vector<std::uint8_t> finish();

 private:
  struct Member {
    int column;          ///< the column whose value the member holds
    std::string prefix;  ///< `"name":`, with "{" or "," before it
  };
  std::vector<std::uint8_t> text_;
  std::vector<Member> members_;
  std::size_t header_ = 0;
  std::size_t rows_ = 0;
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

}  // namespace wendro::daemon::services
