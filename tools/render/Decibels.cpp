/*
 * Converts linear levels to dBFS and formats them, printing anything below the silence floor as
 * "-inf".
 */
#include "tools/render/Decibels.h"

#include <cmath>
#include <cstdio>

namespace corvanthe {

double ToDbfs(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY; }

std::string FormatDecibels(double db, const char* format) {
  if (db < kSilenceFloorDb) return "-inf";
  char text[64];
  std::snprintf(text, sizeof text, format, db);
  return text;
}

}  // namespace corvanthe
