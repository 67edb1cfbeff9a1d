// One genotype coding and one risk-table layout serve all twelve kernels;
// the orders differ only in the shapes below and in the builder's comparison.
#include "kernels.h"

#include "cells.h"
#include "kernel_shapes.h"

namespace {

using arma::uword;
using varnok::truncatedIndex;

// A genotype code below 3 is a genotype; 3 (missing), +Inf and NaN (R's NA)
// are not. The comparison is ordered, so NaN fails it.
inline bool isUsable(double code) { return code < 3.0; }

inline double codeOf(const arma::vec& geno, uword i, uword) { return geno(i); }
inline double codeOf(const arma::mat& geno, uword i, uword snp) { return geno(i, snp); }

// The genotype cell of one individual: row, column and slice of its risk table.
struct Cell {
  uword row = 0, col = 0, slice = 0;
};

// Reads individual i's codes in SNP order and stops at the first unusable one
// (the codes after it are never read). Four-SNP tables fold the third and
// fourth codes into one slice, 3 * c4 + c3, computed from the raw codes.
template <int K, class Geno>
bool findCell(const Geno& geno, uword i, Cell& cell) {
  double code[4] = {0, 0, 0, 0};
  for (int snp = 0; snp < K; ++snp) {
    code[snp] = codeOf(geno, i, snp);
    if (!isUsable(code[snp])) return false;
  }
  cell.row = truncatedIndex(code[0]);
  if (K >= 2) cell.col = truncatedIndex(code[1]);
  if (K == 3) cell.slice = truncatedIndex(code[2]);
  if (K == 4) cell.slice = truncatedIndex(3.0 * code[3] + code[2]);
  return true;
}

// Each order's table shape. Element access is bounds-checked, so a cell
// outside the table fails with the matrix library's index error.
template <int K> struct Shape;
template <> struct Shape<1> {
  static arma::vec empty() { return arma::vec(3, arma::fill::zeros); }
  template <class T> static auto& at(T& t, const Cell& c) { return t(c.row); }
};
template <> struct Shape<2> {
  static arma::mat empty() { return arma::mat(3, 3, arma::fill::zeros); }
  template <class T> static auto& at(T& t, const Cell& c) { return t(c.row, c.col); }
};
template <> struct Shape<3> {
  static arma::cube empty() { return arma::cube(3, 3, 3, arma::fill::zeros); }
  template <class T> static auto& at(T& t, const Cell& c) { return t(c.row, c.col, c.slice); }
};
template <> struct Shape<4> {
  static arma::cube empty() { return arma::cube(3, 3, 9, arma::fill::zeros); }
  template <class T> static auto& at(T& t, const Cell& c) { return t(c.row, c.col, c.slice); }
};

template <int K>
typename varnok::Shape<K>::Table buildTable(const typename varnok::Shape<K>::Geno& geno,
                                            const arma::vec& status, double threshold,
                                            varnok::CellRule rule) {
  auto controls = Shape<K>::empty();
  auto cases = Shape<K>::empty();
  for (uword i = 0; i < status.n_elem; ++i) {
    Cell cell;
    if (!findCell<K>(geno, i, cell)) continue;
    auto& counts = status(i) == 0.0 ? controls : cases;
    Shape<K>::at(counts, cell) += 1.0;
  }
  // IEEE ratios: cases without controls give +Inf, an empty cell NaN, which
  // no comparison labels high risk.
  typename varnok::Shape<K>::Table table = cases / controls;
  if (rule == varnok::CellRule::AtOrAbove) {
    table.transform([threshold](double r) { return r >= threshold ? 1.0 : 0.0; });
  } else {
    table.transform([threshold](double r) { return r > threshold ? 1.0 : 0.0; });
  }
  return table;
}

// Scoring counts only status exactly 0 (control) and exactly 1 (case).
template <int K>
arma::vec evaluateTable(const typename varnok::Shape<K>::Geno& geno,
                        const typename varnok::Shape<K>::Table& table, const arma::vec& status) {
  const uword n = geno.n_rows;
  // The one-SNP scorer buffers a prediction per genotype entry and meets a
  // short status vector only when counting; the others buffer one per status
  // entry and so meet it before looking up the cell.
  arma::vec predicted(K == 1 ? n : status.n_elem, arma::fill::zeros);
  for (uword i = 0; i < n; ++i) {
    Cell cell;
    if (!findCell<K>(geno, i, cell)) continue;
    double& slot = predicted(i);
    slot = Shape<K>::at(table, cell);
  }
  double tp = 0, fp = 0, tn = 0, fn = 0;
  for (uword i = 0; i < n; ++i) {
    Cell cell;
    if (!findCell<K>(geno, i, cell)) continue;
    const double s = status(i);
    const double p = predicted(i);
    if (p == 0.0 && s == 0.0) tn += 1;
    else if (p == 1.0 && s == 1.0) tp += 1;
    else if (p == 0.0 && s == 1.0) fn += 1;
    else if (p == 1.0 && s == 0.0) fp += 1;
  }
  arma::vec scores(7);
  scores(0) = tp;
  scores(1) = fp;
  scores(2) = tn;
  scores(3) = fn;
  scores(4) = tp / (tp + fn);
  scores(5) = tn / (tn + fp);
  scores(6) = (scores(4) + scores(5)) * 0.5;
  return scores;
}

constexpr double kNotClassified = 2.0;

template <int K>
arma::vec predictTable(const typename varnok::Shape<K>::Geno& geno,
                       const typename varnok::Shape<K>::Table& table) {
  arma::vec labels(geno.n_rows);
  labels.fill(kNotClassified);
  for (uword i = 0; i < geno.n_rows; ++i) {
    Cell cell;
    if (findCell<K>(geno, i, cell)) labels(i) = Shape<K>::at(table, cell);
  }
  return labels;
}

}  // namespace

arma::Col<double> classOne(arma::Col<double> geno, arma::Col<double> status, double threshold) {
  return buildTable<1>(geno, status, threshold, varnok::cellRuleOf(1, varnok::Ties::Default));
}
arma::Mat<double> classTwo(arma::Mat<double> geno, arma::Col<double> status, double threshold) {
  return buildTable<2>(geno, status, threshold, varnok::cellRuleOf(2, varnok::Ties::Default));
}
arma::Cube<double> classThree(arma::Mat<double> geno, arma::Col<double> status, double threshold) {
  return buildTable<3>(geno, status, threshold, varnok::cellRuleOf(3, varnok::Ties::Default));
}
arma::Cube<double> classFour(arma::Mat<double> geno, arma::Col<double> status, double threshold) {
  return buildTable<4>(geno, status, threshold, varnok::cellRuleOf(4, varnok::Ties::Default));
}

arma::Col<double> evalClassOne(arma::Col<double> geno, arma::Col<double> table, arma::Col<double> status) {
  return evaluateTable<1>(geno, table, status);
}
arma::Col<double> evalClassTwo(arma::Mat<double> geno, arma::Mat<double> table, arma::Col<double> status) {
  return evaluateTable<2>(geno, table, status);
}
arma::Col<double> evalClassThree(arma::Mat<double> geno, arma::Cube<double> table, arma::Col<double> status) {
  return evaluateTable<3>(geno, table, status);
}
arma::Col<double> evalClassFour(arma::Mat<double> geno, arma::Cube<double> table, arma::Col<double> status) {
  return evaluateTable<4>(geno, table, status);
}

arma::Col<double> classifyOne(arma::Col<double> geno, arma::Col<double> table) {
  return predictTable<1>(geno, table);
}
arma::Col<double> classifyTwo(arma::Mat<double> geno, arma::Mat<double> table) {
  return predictTable<2>(geno, table);
}
arma::Col<double> classifyThree(arma::Mat<double> geno, arma::Cube<double> table) {
  return predictTable<3>(geno, table);
}
arma::Col<double> classifyFour(arma::Mat<double> geno, arma::Cube<double> table) {
  return predictTable<4>(geno, table);
}
