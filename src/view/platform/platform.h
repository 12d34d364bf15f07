// What the lower layers may ask of the windowing platform.
#pragma once

namespace tv {

// Screen size in pixels; 0 when there is no screen (callers then fall back
// to their defaults).
int screen_width();
int screen_height();

}  // namespace tv
