// The table entry points of the package's R functions: the head line of a
// whitespace-separated table, and the columns asked for of its rows, as R
// vectors, with numbers read as R's scan() reads them. Only the columns
// kept become R strings; the rest of each line is never copied.
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <R_ext/Utils.h>

#include "r_boundary.h"
#include "text_lines.h"
#include "text_table.h"

namespace {

enum ColumnType : int { kText = 0, kReal = 1, kInteger = 2 };

// One kept column, gathered row by row: text as bytes end to end, numbers
// as they are read.
struct Column {
  int field;  // 0-based
  ColumnType type;
  std::string bytes;
  std::vector<std::uint64_t> ends;
  std::vector<double> reals;
  std::vector<int> integers;
};

class KeptColumns : public varnok::TableRows {
public:
  KeptColumns(const std::vector<int>& fields, const std::vector<int>& types) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      columns_.push_back(Column{fields[k], static_cast<ColumnType>(types[k]), {}, {}, {}, {}});
    }
  }

  void take(std::uint64_t line, const varnok::TableField* fields) override {
    for (Column& c : columns_) {
      const varnok::TableField& f = fields[c.field];
      switch (c.type) {
        case kText:
          c.bytes.append(f.begin, f.size);
          c.ends.push_back(c.bytes.size());
          break;
        case kReal:
          c.reals.push_back(real(f, line, c.field));
          break;
        case kInteger:
          c.integers.push_back(integer(f, line, c.field));
          break;
      }
    }
    ++rows_;
  }

  SEXP result() {
    Rcpp::List out(columns_.size());
    Column* before = nullptr;
    SEXP beforeStrings = R_NilValue;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      switch (c.type) {
        case kText:
          out[k] = text(c, before, beforeStrings);
          if (before != nullptr) release(*before);
          before = &c;
          beforeStrings = out[k];
          break;
        case kReal:
          out[k] = Rcpp::NumericVector(c.reals.begin(), c.reals.end());
          release(c);
          break;
        case kInteger:
          out[k] = Rcpp::IntegerVector(c.integers.begin(), c.integers.end());
          release(c);
          break;
      }
    }
    return out;
  }

private:
  // A column's gathered values, once they are R's.
  static void release(Column& c) { c = Column{c.field, c.type, {}, {}, {}, {}}; }

  [[noreturn]] static void notNumber(const varnok::TableField& f, std::uint64_t line, int field, const char* what) {
    throw varnok::TableFault("line " + std::to_string(line) + " has '" + std::string(f.begin, f.size) + "' in column " +
                             std::to_string(field + 1) + ", where " + what + " is expected");
  }

  // As scan() reads a real: R's own conversion (decimal, hexadecimal, Inf,
  // NaN), "NA" missing, the whole field used.
  double real(const varnok::TableField& f, std::uint64_t line, int field) {
    scratch_.assign(f.begin, f.size);
    if (scratch_ == "NA") return NA_REAL;
    char* end = nullptr;
    const double v = R_strtod(scratch_.c_str(), &end);
    if (end != scratch_.c_str() + scratch_.size()) notNumber(f, line, field, "a number");
    return v;
  }

  // As scan() reads an integer: decimal digits within R's integer range.
  int integer(const varnok::TableField& f, std::uint64_t line, int field) {
    scratch_.assign(f.begin, f.size);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(scratch_.c_str(), &end, 10);
    if (end != scratch_.c_str() + scratch_.size() || errno == ERANGE || v > INT_MAX || v <= INT_MIN) {
      notNumber(f, line, field, "a whole number");
    }
    return static_cast<int>(v);
  }

  // The column's strings, made once per distinct value where that is cheap
  // to see: a value the same as the row before's (a chromosome, a parent
  // "0"), as the row's value of the text column before (an individual
  // identifier that is its family's), or of one or two bytes (an allele,
  // a sex or a case-control code) reuses its string.
  SEXP text(const Column& c, const Column* before, SEXP beforeStrings) {
    Rcpp::CharacterVector out(static_cast<R_xlen_t>(rows_));
    SEXP previous = R_NilValue;
    std::uint64_t begin = 0, previousBegin = 0, previousSize = 0, beforeBegin = 0;
    for (std::uint64_t i = 0; i < rows_; ++i) {
      const std::uint64_t size = c.ends[i] - begin;
      const char* at = c.bytes.data() + begin;
      SEXP value = R_NilValue;
      if (previous != R_NilValue && size == previousSize && std::memcmp(at, c.bytes.data() + previousBegin, size) == 0) {
        value = previous;
      } else if (size <= 2) {
        const unsigned key = size == 0 ? 0u
                                       : 1u + static_cast<unsigned char>(at[0]) +
                                             (size == 2 ? 256u * (1u + static_cast<unsigned char>(at[1])) : 0u);
        SEXP& known = shortStrings_[key];
        if (known == nullptr) known = Rf_mkCharLenCE(at, static_cast<int>(size), CE_NATIVE);
        value = known;
      } else if (before != nullptr && before->ends[i] - beforeBegin == size &&
                 std::memcmp(at, before->bytes.data() + beforeBegin, size) == 0) {
        value = STRING_ELT(beforeStrings, static_cast<R_xlen_t>(i));
      } else {
        value = Rf_mkCharLenCE(at, static_cast<int>(size), CE_NATIVE);
      }
      SET_STRING_ELT(out, static_cast<R_xlen_t>(i), value);
      previous = value;
      previousBegin = begin;
      previousSize = size;
      begin = c.ends[i];
      if (before != nullptr) beforeBegin = before->ends[i];
    }
    return out;
  }

  std::vector<Column> columns_;
  std::uint64_t rows_ = 0;
  std::string scratch_;
  // The strings of one and two bytes made so far, by their bytes; each is
  // held by a column of the result.
  std::vector<SEXP> shortStrings_ = std::vector<SEXP>(1u + 256u + 256u * 256u + 256u, nullptr);
};

std::vector<int> intVector(SEXP x, const char* what) {
  if (TYPEOF(x) != INTSXP) Rcpp::stop(std::string("'") + what + "' must be integer");
  return std::vector<int>(INTEGER(x), INTEGER(x) + Rf_xlength(x));
}

}  // namespace

// The first line of the table at `path` that is neither blank nor starts
// with `meta`, and the number of lines before it (NULL line for none).
extern "C" SEXP mdrTableHead(SEXP pathArg, SEXP metaArg) {
  VARNOK_BEGIN
  const varnok::TableHead head =
      varnok::readTableHead(Rcpp::as<std::string>(pathArg), Rcpp::as<std::string>(metaArg));
  return Rcpp::List::create(Rcpp::Named("line") = head.found ? Rcpp::wrap(head.line) : R_NilValue,
                            Rcpp::Named("before") = static_cast<double>(head.before));
  VARNOK_END
}

// The columns `fields` (1-based) of the lines after the first `skip` of
// the table at `path`, each of `width` fields: as text (type 0), reals (1)
// or integers (2). A malformed line stops with its number and fault.
extern "C" SEXP mdrReadTable(SEXP pathArg, SEXP skipArg, SEXP widthArg, SEXP fieldsArg, SEXP typesArg) {
  VARNOK_BEGIN
  const std::string path = Rcpp::as<std::string>(pathArg);
  const double skip = Rcpp::as<double>(skipArg);
  const int width = Rcpp::as<int>(widthArg);
  std::vector<int> fields = intVector(fieldsArg, "fields");
  const std::vector<int> types = intVector(typesArg, "types");
  if (width < 1 || !(skip >= 0) || fields.size() != types.size()) Rcpp::stop("malformed table request");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k] < 1 || fields[k] > width || types[k] < kText || types[k] > kInteger) {
      Rcpp::stop("malformed table request");
    }
    --fields[k];
  }
  KeptColumns kept(fields, types);
  try {
    varnok::readTable(path, static_cast<std::uint64_t>(skip), static_cast<std::size_t>(width), kept);
  } catch (const varnok::TextReadFault& e) {
    Rcpp::stop(e.what());
  }
  return kept.result();
  VARNOK_END
}
