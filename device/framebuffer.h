// The screen as the presenters and the tests see it: the framebuffer of the
// current mode, one colour index a pixel, and the colours they are shown in.
#pragma once
#include <cstdint>

#include "runtime/shortstring.h"

struct FrameView {
  std::int16_t Width, Height;  ///< pixels of the current mode
  std::uint16_t Colors;        ///< colours the mode can show (2, 4, 16, 256)
  const std::uint8_t* Pixels;  ///< Width * Height colour indices, row by row
};

/// The current graphics screen; Pixels is null when graphics mode is not active.
FrameView CurrentFrame();
/// 0xRRGGBB in which colour index c is shown in a mode of the given colours.
/// The framebuffer keeps the number the program drew with; only the display
/// maps it onto the colours the mode has:
/// Above 15 only c & 15 counts in 2, 4 and 16 colours, a non-zero c with
/// c & 15 = 0 counting as 15, so nothing drawn looks like the background.
///  16 colours: in the standard palette 0 #000000, 1 #0000AA,
///    2 #00AA00, 3 #00AAAA, 4 #AA0000, 5 #AA00AA, 6 #AA5500, 7 #AAAAAA,
///    8 #555555, 9 #5555FF, 10 #55FF55, 11 #55FFFF, 12 #FF5555, 13 #FF55FF,
///    14 #FFFF55, 15 #FFFFFF.
///  256 colours: 0-15 as above; 16-231 a 6 x 6 x 6 colour cube, index
///    16 + 36 r + 6 g + b with each level 0, 51, 102, 153, 204 or 255;
///    232-255 a grey ramp from #000000 to #FFFFFF in 24 even steps.
///  4 colours: black, light cyan #55FFFF, light magenta #FF55FF, white
///    #FFFFFF: 0 black; 1, 2, 3, 8, 9, 10, 11 cyan; 4, 5, 6, 12, 13
///    magenta; 7, 14, 15 white. So the captions (2), the curve (12) and the
///    histogram lines (7) differ from each other; the frame (14) is white.
///  2 colours: 0 black, every other number white.
std::uint32_t DisplayRGB(std::uint8_t c, std::uint16_t colors);

/// Called with true each time a mode is entered (InitGraph, SetGraphMode) and
/// with false when graphics mode ends (CloseGraph, a failing InitGraph on an
/// open device). One listener; null removes it.
void SetModeListener(void (*onModeChange)(bool graphicsActive));

/// A string drawn with OutTextXY since the screen was last cleared (a mode
/// entered), kept so that a display of coarse cells can write it as text.
/// Left..Right, Top..Bottom: the screen pixels its glyphs may cover.
struct DrawnText {
  std::int16_t X, Y;  ///< where it was drawn, on the screen
  std::int16_t Left, Top, Right, Bottom;
  std::uint16_t Direction;  ///< HorizDir or VertDir (vertical reads upward)
  std::uint8_t Color;
  ShortString Text;
};
/// The first MaxDrawnTexts of them, in drawing order; later ones are drawn as
/// pixels only.
constexpr int MaxDrawnTexts = 128;
int DrawnTextCount();
const DrawnText* DrawnTexts();

/// What a colour number stands for in the picture, so that a display that
/// must merge pixels (a character cell shows two colours) keeps what matters:
/// a line over a frame over an area over the background. Colours nobody
/// announced rank between areas and frames; colour 0 is the background.
enum class ColorRole : std::uint8_t { Background, Area, Unknown, Frame, Line };
void SetColorRole(std::uint8_t color, ColorRole role);
ColorRole ColorRoleOf(std::uint8_t color);
