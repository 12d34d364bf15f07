// rgb-to-hsv and hsv-to-rgb: colours as tuples of bytes, hue scaled so that
// 360 degrees is 255.
#include <cmath>

#include "core/native.h"
#include "graphics/image_file.h"

namespace tv {

// Computes hue in degrees from the sector of the largest channel. Pure red yields 0, which is
// turned into 360, so red's hue byte is 255. A grey with delta 0 keeps hue 0.
void rgb_to_hsv(const uint8_t rgb[3], uint8_t hsv[3]) {
    double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    double v = std::fmax(r, std::fmax(g, b));
    double delta = v - std::fmin(r, std::fmin(g, b));
    double s = v > 0 ? delta / v : 0;
    double hue = 0;
    if (delta > 0) {
        if (r == v) hue = (g - b) / delta * 60;
        else if (g == v) hue = ((b - r) / delta + 2) * 60;
        else hue = ((r - g) / delta + 4) * 60;
        if (hue < 0) hue += 360;
        if (hue == 0) hue = 360;
    }
    hsv[0] = uint8_t(std::trunc(hue * 255 / 360));
    // The small bias stops a product such as 254.99999 from truncating a whole step down.
    hsv[1] = uint8_t(std::trunc(s * 255 + 0.0001));
    hsv[2] = uint8_t(std::trunc(v * 255 + 0.0001));
}

// Uses chroma k = v·s and the sector of h. A hue byte of 255 gives h = 360, which takes the last
// branch with x = 0, so it comes back as red.
void hsv_to_rgb(const uint8_t hsv[3], uint8_t rgb[3]) {
    double h = hsv[0] * 360.0 / 255, s = hsv[1] / 255.0, v = hsv[2] / 255.0;
    double k = v * s;
    double x = k * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
    double m = v - k;
    double c[3];
    if (h < 60) c[0] = k, c[1] = x, c[2] = 0;
    else if (h < 120) c[0] = x, c[1] = k, c[2] = 0;
    else if (h < 180) c[0] = 0, c[1] = k, c[2] = x;
    else if (h < 240) c[0] = 0, c[1] = x, c[2] = k;
    else if (h < 300) c[0] = x, c[1] = 0, c[2] = k;
    else c[0] = k, c[1] = 0, c[2] = x;
    // Adding 0.5 before truncating rounds each channel to the nearest byte.
    for (int i = 0; i < 3; i++) rgb[i] = uint8_t(std::trunc((c[i] + m) * 255 + 0.5));
}

namespace {

// A tuple's first three bytes (missing ones are 0).
void tuple_rgb(const Value& t, uint8_t out[3]) {
    // Bytes past the tuple's count are taken as 0.
    for (int i = 0; i < 3; i++) out[i] = i < tuple_count(t) ? t.bytes[i] : 0;
}

// A tuple's colour converted by fn; any other value comes back unchanged.
void convert_colour(Value* r, const Value& v, void (*fn)(const uint8_t[3], uint8_t[3])) {
    if (v.type != T_TUPLE) {
        *r = v;
        return;
    }
    uint8_t in[3], out[3];
    tuple_rgb(v, in);
    fn(in, out);
    *r = make_tuple_n(out, 3);
}

void n_rgb_to_hsv(Value* r, Value* a, int) { convert_colour(r, a[0], rgb_to_hsv); }
void n_hsv_to_rgb(Value* r, Value* a, int) { convert_colour(r, a[0], hsv_to_rgb); }

// Maps each native's name to its function for TV_REGISTER_NATIVES.
const NativeImpl k_color_natives[] = {{"rgb-to-hsv", n_rgb_to_hsv}, {"hsv-to-rgb", n_hsv_to_rgb}};
TV_REGISTER_NATIVES(k_color_natives);

}  // namespace
}  // namespace tv
