/*
 * Maps priority, book order and variant values to fixed debug names; every returned view points at
 * a string literal, so it stays valid for the whole run.
 */
#include "core/config/enums.h"

namespace thandrosil {

std::string_view debug_name(ProcessPriority value) {
  switch (value) {
    case ProcessPriority::Idle:
      return "Idle";
    case ProcessPriority::BelowNormal:
      return "BelowNormal";
    case ProcessPriority::Normal:
      return "Normal";
    case ProcessPriority::AboveNormal:
      return "AboveNormal";
    case ProcessPriority::High:
      return "High";
  }
  // Reached only by a value outside the declared ones, since each case above returns.
  return "Normal";
}

std::string_view debug_name(BookOrder value) { return value == BookOrder::Random ? "Random" : "Sequential"; }

std::string_view debug_name(VariantKind value) {
  switch (value) {
    case VariantKind::Standard:
      return "Standard";
    case VariantKind::Chess960:
      return "Chess960";
    case VariantKind::Dfrc:
      return "Dfrc";
  }
  return "Standard";
}

}  // namespace thandrosil
