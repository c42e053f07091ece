/*
 * Both readers look through a by-reference argument first, then turn any std::exception thrown by
 * the conversion into nullopt instead of letting it leave the call.
 */
#include "remote/ClientArgument.h"

#include <exception>

namespace quor::remote {

std::optional<std::string> TextArgument(const com::Variant& value) {
  const com::Variant& plain = value.Deref();
  if (plain.IsEmpty() || plain.IsNull()) return std::string();
  try {
    return plain.ToString();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int32_t> IntegerArgument(const com::Variant& value) {
  const com::Variant& plain = value.Deref();
  // Unlike TextArgument, an empty or NULL number gives nullopt here, never zero.
  if (plain.IsEmpty() || plain.IsNull()) return std::nullopt;
  try {
    return plain.ToI4();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quor::remote
