// Mouse state: probes for a mouse driver once at start-up and keeps the answer;
// its start-up also clears the state it keeps for the pointer.
#pragma once

/// Start-up step, once, after the table module's.
void InitMouseState();
/// A mouse driver answered the reset at start-up.
bool MousePresent();
