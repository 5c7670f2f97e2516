/*
 * Checks the frame, loads the encoder, then opens, fills and ends the output file; a failing step
 * leaves its cause in the shared Reason, which WritePng reports.
 */
#include "device/png.h"

#include <cstdio>

#include "device/png_encoder.h"
#include "runtime/extended.h"
#include "runtime/module.h"
#include "runtime/outfile.h"
#include "runtime/visible.h"

namespace {

char Reason[512];

// Null, with why in Reason, when the module does not load.
EncodePngEntry LoadEncoder() {
  // Only a successful load is kept; after a failure the next call tries again.
  static EncodePngEntry entry = nullptr;
  if (entry == nullptr)
    entry = reinterpret_cast<EncodePngEntry>(
        LoadModuleEntry(PngModuleName, EncodePngEntryName, Reason, sizeof Reason));
  return entry;
}

bool WritePngFile(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  // The encoder's row buffer holds MaxPngWidth pixels, so a wider frame would overrun it.
  if (frame.Pixels == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > MaxPngWidth) {
    std::snprintf(Reason, sizeof Reason, "no graphics screen to write");
    return false;
  }
  // Before the file is begun: without the encoder nothing is left behind.
  const EncodePngEntry encode = LoadEncoder();
  if (encode == nullptr) return false;
  const int fd = BeginOutputFile(path);
  if (fd < 0) {
    std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  const bool written = encode(fd, frame, rgb, WriteWhole, Reason, sizeof Reason);
  // Called after a failed encoding too, with false, so that the file begun is still ended.
  if (!EndOutputFile(written)) {
    // When the encoding failed, Reason already holds the encoder's message, which must not be
    // overwritten.
    if (written) std::snprintf(Reason, sizeof Reason, "%s", OutputFileReason());
    return false;
  }
  return true;
}

}  // namespace

bool WritePng(const char* path, const FrameView& frame, const std::uint32_t (&rgb)[256]) {
  bool ok;
  {
    FpTrapsOff guard;
    ok = WritePngFile(path, frame, rgb);
  }
  if (!ok) ReportCannotWrite(VisibleText(path).c_str(), Reason);
  return ok;
}
