// sine_reference.h - the correctly rounded single-precision sine (MPFR), the
// show's hash built on it as the shader computes it, and the arguments the
// show gives that hash, for checking the shader's own sine.
#pragma once
#include <vector>

// sin(x) rounded once to the nearest float, ties to even.
float sine_reference(float x);
// fract(sin(v) * 43758.5453) in single precision, from the exact sine.
float hash_reference(float v);
// The noise pass's value at pixel centre (x, y): H(x + H(y)).
float noise_reference(float x, float y);
// The arguments: the noise pass's inner and outer ones at every pixel,
// whole numbers (stripe, tick-block and flare indices) densely to 20,000
// and sampled to a million, floats densely below 2,000 and sampled to a
// million, the floats nearest to multiples of pi/2 (where the reduction
// cancels most), and a few of the largest floats.
std::vector<float> sine_arguments();
