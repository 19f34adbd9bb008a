// BRK_TRY_ASSIGN: the value-returning form of BRK_TRY (core/error.h), for the common
// "call, return its error on failure, go on with its value" step.
#pragma once

#include <expected>
#include <utility>

#include "core/error.h"

// Evaluates a Result-returning expression and returns its error from the enclosing
// function when it failed; otherwise moves its value into `lhs`, which is a declaration
// (`auto x`, `std::string x`) or an existing variable. It expands to several statements:
// it cannot be the body of an unbraced `if` or loop, and takes a line of its own.
#define BRK_TRY_ASSIGN(lhs, ...) \
  BRK_TRY_ASSIGN_IMPL_(BRK_TRY_CONCAT_(brk_try_value_, __LINE__), lhs, __VA_ARGS__)
#define BRK_TRY_ASSIGN_IMPL_(tmp, lhs, ...)                 \
  auto tmp = (__VA_ARGS__);                                 \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define BRK_TRY_CONCAT_(a, b) BRK_TRY_CONCAT_INNER_(a, b)
#define BRK_TRY_CONCAT_INNER_(a, b) a##b
