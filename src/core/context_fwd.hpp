#pragma once
// The application context by name only, for the headers that declare handlers.
namespace core {
class AppContext;
}  // namespace core
