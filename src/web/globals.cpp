/*
 * Keeps one Globals instance, created on first use, behind both accessors.
 */
#include "web/globals.h"

namespace web {

Globals& MutableGlobals() {
  static Globals g;
  return g;
}

const Globals& G() { return MutableGlobals(); }

}  // namespace web
