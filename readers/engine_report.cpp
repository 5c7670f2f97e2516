#include "readers/engine_report.h"

#include "readers/current.h"

using readers::FrameKind;

bool TakenFrames(std::uint64_t count, std::uint64_t& first, std::uint64_t& last) {
  if (count == 0) return false;
  const readers::FrameChoice choice = readers::current::Sink().Frames();
  switch (choice.Kind) {
    case FrameKind::Last: first = last = count; return true;
    case FrameKind::First: first = last = 1; return true;
    case FrameKind::All: first = 1, last = count; return true;
    case FrameKind::Number:
      if (choice.Number > count) return false;
      first = last = choice.Number;
      return true;
  }
  return false;
}

std::string TakenFramesText(std::uint64_t count, std::uint64_t first, std::uint64_t last, bool whole) {
  const std::string of = whole ? " of " + std::to_string(count) : "";
  if (first == last) return "frame " + std::to_string(first) + of;
  return "frames " + std::to_string(first) + " to " + std::to_string(last) + of;
}
