// The screen painter of a canvas's face tree.
#pragma once
#include "core/value.h"
#include "view/platform/windowing.h"

namespace tv {

// Paints the face (colour, effects, DRAW, edge, image, text, pane) of a
// w x h canvas and its nested faces into buf, which holds the canvas's
// pixels from (bx, by) on: only that part is painted, and nested faces
// wholly outside it are skipped (their redraw is not called). The canvas's
// background is the caller's.
void face_paint(ImageBuffer* buf, int64_t bx, int64_t by, const Value& face, int w, int h);
// Where a nested face was last painted in the canvas of canvas_face (canvas
// pixels, unclipped); false when it has not been painted there.
bool face_last_place(const Value& canvas_face, const Value& face, int64_t* x, int64_t* y, int64_t* w, int64_t* h);

}  // namespace tv
