/*
 * Orders rows by ranking each cell's kind and comparing values only within a rank. SortRows
 * applies that comparison to each order item in turn, then to the key column.
 */
#include "cell_order.h"

#include <algorithm>
#include <numeric>

#include "morvex/text.h"

namespace mxserve {

namespace {

int Rank(const TCell& c) {
  switch (c.Kind) {
    case TCellKind::Null:
      return 0;
    case TCellKind::Integer:
    case TCellKind::Currency:
    case TCellKind::Real:
      return 1;
    case TCellKind::Text:
      return 2;
  }
  return 2;
}

long double Number(const TCell& c) {
  switch (c.Kind) {
    case TCellKind::Integer:
      return static_cast<long double>(c.Int);
    case TCellKind::Currency:
      // Int holds ten-thousandths for Currency: 12345 stands for 1.2345.
      return static_cast<long double>(c.Int) / 10000;
    default:
      return c.Real;
  }
}

}  // namespace

int CompareCells(const TCell& a, const TCell& b) {
  int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 2) return morvex::AnsiCompareText(a.Text, b.Text);
  // Cells of one integer-backed kind compare exactly, without conversion to floating point.
  if (a.Kind == b.Kind && a.Kind != TCellKind::Real) return a.Int < b.Int ? -1 : a.Int > b.Int;
  long double x = Number(a), y = Number(b);
  return x < y ? -1 : x > y;
}

void SortRows(std::vector<TRow>& rows, const std::vector<TOrderItem>& order, int key_column) {
  std::vector<size_t> at(rows.size());
  std::iota(at.begin(), at.end(), 0);
  // Sorts indices, so rows move only once afterwards. std::sort is not stable: rows equal in the
  // key too have no fixed order.
  std::sort(at.begin(), at.end(), [&](size_t x, size_t y) {
    for (const TOrderItem& item : order) {
      int c = CompareCells(rows[x][item.Column], rows[y][item.Column]);
      if (c) return item.Descending ? c > 0 : c < 0;
    }
    return CompareCells(rows[x][key_column], rows[y][key_column]) < 0;
  });
  std::vector<TRow> sorted;
  sorted.reserve(rows.size());
  for (size_t i : at) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace mxserve
