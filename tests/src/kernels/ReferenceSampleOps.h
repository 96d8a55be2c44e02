#pragma once

// The sample operations one element at a time, written from their definitions with no regard for
// speed: what the library's vector code must match bit for bit. The benchmark measures the
// library against these too.

#include <cstdint>

namespace zelaudiodevice::kernels::reference {

float UInt8ToFloat(std::uint8_t sample);
float Int16ToFloat(std::int16_t sample, std::int32_t scale);
/// `sample` points at three bytes, least significant first.
float Int24ToFloat(const std::uint8_t* sample);
float Int32ToFloat(std::int32_t sample, std::int32_t scale);

std::int32_t FloatToUInt8(float sample, std::int32_t roundingMode, std::int32_t scale);
std::int32_t FloatToInt16(float sample, std::int32_t roundingMode, std::int32_t scale);
std::int32_t FloatToInt24(float sample, std::int32_t scale);
std::int32_t FloatToInt32(float sample, std::int32_t roundingMode, std::int32_t scale);

/// The array form of FloatToInt16, for the benchmark.
void ConvertFloat32ToInt16Sat(const float* source, std::int16_t* destination, std::int32_t length,
                              std::int32_t roundingMode, std::int32_t scale);

float MulConst(float value, float element);
float SubConst(float value, float element);
float AddConst(float value, float element);

struct MinMax {
    float minimum;
    std::int32_t minimumIndex;
    float maximum;
    std::int32_t maximumIndex;
};
MinMax MinMaxIndex(const float* source, std::int32_t length);

/// May be given element pointers that are not aligned to their type: it reads them as bytes.
double DotProduct(const double* a, const double* b, std::int32_t length);

}  // namespace zelaudiodevice::kernels::reference
