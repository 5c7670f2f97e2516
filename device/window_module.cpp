// The entry of the window module: present.cpp loads the module (and with it
// the windowing library and everything that library pulls in) only when a
// window is to be opened, so that a run to a file, a pipe or a terminal never
// pays for it.
#include "device/presenter.h"

extern "C" [[gnu::visibility("default")]] Presenter* VelhistWindowPresenter(bool windowed) {
  return &WindowPresenter(windowed);
}
