#pragma once

namespace corvanthe {

// Whether this processor runs AVX2, read once while the program starts so the audio thread only
// loads a flag. The AVX2 kernels give the same bits as their SSE2 baselines; this only picks one.
bool ProcessorHasAvx2();
// The same for AVX-512 (its foundation instructions, with the system saving their registers).
bool ProcessorHasAvx512();

}  // namespace corvanthe
