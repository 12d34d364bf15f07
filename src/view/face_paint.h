// The screen painter of a canvas's face tree.
#pragma once
#include "core/value.h"
#include "view/platform/windowing.h"

namespace tv {

// Paints the face (colour, effects, DRAW, edge, image, text, pane) and its
// nested faces into a w x h area at the painter's origin. The canvas's
// background is the caller's.
void face_paint(plat::Painter* p, const Value& face, int w, int h);

}  // namespace tv
