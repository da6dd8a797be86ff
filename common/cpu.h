// What this processor can run, asked once. The fast decimal conversions are
// built for x86-64-v3 (AVX, AVX2, FMA, BMI1, BMI2, LZCNT, MOVBE, F16C) and
// must never be reached on a processor without it.
#pragma once

namespace kavix {

// The processor has every x86-64-v3 feature and the system saves the AVX
// registers across switches.
bool ProcessorHasX86V3();

}  // namespace kavix
