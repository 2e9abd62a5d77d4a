// The exception that ends the program after a fatal error. The application's log hook throws it
// after every error-level entry (the entry itself is already in the log); only AppMain catches it.
#pragma once

#include <exception>

class LExceptGame : public std::exception {
 public:
  const char* what() const noexcept override { return "LExceptGame"; }
};
