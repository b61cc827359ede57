#include "core/production_shell.hpp"

namespace norv::core {

std::unique_ptr<shell::Shell> make_production_shell() { return nullptr; }

}  // namespace norv::core
