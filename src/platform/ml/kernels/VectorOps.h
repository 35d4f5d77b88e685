#pragma once
// Dot products and scaled additions over float vectors and over half vectors
// (the caller's key-value cache), the inner loops of one-token attention.

#include "platform/ml/kernels/PrefetchPolicy.h"

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

float dot(const float* a, const float* b, size_t n);
/// y += a · x
void axpy(float a, const float* x, float* y, size_t n);
/// Σ a[i] · half(b[i])
float dotHalf(const float* a, const uint16_t* b, size_t n);
/// y += a · half(x)
void axpyHalf(float a, const uint16_t* x, float* y, size_t n);

/// dotHalf and axpyHalf for this processor's vector level and prefetch
/// policy, chosen once by loops that call them many times.
using DotHalfFunction = float (*)(const float* a, const uint16_t* b, size_t n);
using AxpyHalfFunction = void (*)(float a, const uint16_t* x, float* y, size_t n);
DotHalfFunction dotHalfKernel();
AxpyHalfFunction axpyHalfKernel();
/// The same under another prefetch policy, to measure the policies against
/// each other: the arithmetic, and so every result, is the same under all.
DotHalfFunction dotHalfKernel(PrefetchPolicy policy);
AxpyHalfFunction axpyHalfKernel(PrefetchPolicy policy);

} // namespace platform::ml::kernels
