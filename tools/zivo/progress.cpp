/*
 * Draws a 40-column percentage bar on stderr; ProgressBar remembers the percentage last drawn, so
 * Update writes only when it changes, and its destructor ends the line once anything was drawn.
 */
#include "progress.h"

#include <cstdio>

namespace zivo {
namespace {

int Percent(QWORD done, QWORD total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

}  // namespace

void DrawProgressBar(QWORD done, QWORD total) {
  const int width = 40;
  int percent = Percent(done, total);
  // The precision percent * width / 100 cuts the string of marks to the filled part: 50% gives 20
  // marks, padded to 40 columns.
  std::fprintf(stderr, "\r  [%-*.*s] %3d%%", width, percent * width / 100, "########################################",
               percent);
  std::fflush(stderr);
}

ProgressBar::~ProgressBar() {
  if (m_shown >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(QWORD done) {
  int percent = Percent(done, m_total);
  if (percent == m_shown) return;
  m_shown = percent;
  DrawProgressBar(done, m_total);
}

}  // namespace zivo
