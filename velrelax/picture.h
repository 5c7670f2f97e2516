// The relaxation as a picture: the KS distance of each frame against its
// timestep (the frame number where the file gives none) with velhist's 1 %
// critical distance as a line, and below it, on the same axis, the
// temperature kT/m0 in the engine's units. Drawn by the figure module.
#pragma once
#include <string>
#include <vector>

#include "velrelax/relax.h"

/// Writes the picture to path whole or not at all (its kind from the
/// extension: .png, .svg or .pdf); false with why.
bool WriteRelaxationPicture(const std::string& path, const std::vector<FrameRow>& rows, std::string& why);
