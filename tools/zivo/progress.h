// The progress bar of long work, drawn on stderr. Callers draw it only when stderr is a terminal.
#ifndef ZIVO_PROGRESS_H
#define ZIVO_PROGRESS_H

#include <zivozazor/types.h>

namespace zivo {

// Redraws the bar in place ("\r  [####    ]  50%") for done of total; total 0 shows as complete.
void DrawProgressBar(QWORD done, QWORD total);

// A bar that redraws only when its percentage moves, so that many small steps cost few writes; it ends
// its line when destroyed, if it drew anything.
class ProgressBar {
 public:
  explicit ProgressBar(QWORD total) : m_total(total) {}
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  void Update(QWORD done);

 private:
  QWORD m_total;
  int m_shown = -1;  // the percentage on screen, -1 before the first drawing
};

}  // namespace zivo

#endif
