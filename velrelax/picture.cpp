#include "velrelax/picture.h"

bool WriteRelaxationPicture(const std::string&, const std::vector<FrameRow>&, std::string& why) {
  why = "not yet";
  return false;
}
