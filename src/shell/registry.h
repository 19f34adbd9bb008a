// Registry: the table of bound commands the page can call by name.
//
// A command is registered with a callable; its parameter types say how the positional
// JSON arguments are decoded (records through their from_json, leniently), and its
// return type how the answer is encoded:
//   void            -> {"result": null}
//   T               -> {"result": T}
//   Result<>        -> {"result": null} or {"error": "<text>"}
//   Result<T>       -> {"result": T}    or {"error": "<text>"}
// A wrong argument count or an undecodable argument answers 400, an unknown command 404.
// Registration happens before the server starts; Call() is then safe from any thread.
//
// A command may wait seconds (on a model server, the disk, a lock), so the bridge runs
// commands on worker threads. One registered with AddInstant promises to answer at once
// from memory (no disk, no server, no lock that slow work holds) and to need nothing the
// application's start-up makes; the bridge runs it on the thread that read the request,
// which saves the answer two thread hand-overs, even while the application starts.
#pragma once

#include <spdlog/spdlog.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brishka::shell {

struct CallOutcome {
  int status = 200;
  nlohmann::json body;
};

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};

template <class R>
CallOutcome Encode(R&& value) {
  using V = std::decay_t<R>;
  if constexpr (IsResult<V>::value) {
    if (!value) return {200, {{"error", value.error().Text()}}};
    if constexpr (std::is_void_v<typename V::value_type>) return {200, {{"result", nullptr}}};
    else return {200, {{"result", nlohmann::json(*value)}}};
  } else {
    return {200, {{"result", nlohmann::json(std::forward<R>(value))}}};
  }
}

}  // namespace detail

class Registry {
 public:
  using Handler = std::function<CallOutcome(const nlohmann::json& args)>;

  template <class F>
  void Add(const std::string& name, F fn) {
    AddCommand(name, std::move(fn), false);
  }
  template <class F>
  void AddInstant(const std::string& name, F fn) {
    AddCommand(name, std::move(fn), true);
  }

  // Runs the command; exceptions from it become an error answer (and a log line).
  CallOutcome Call(const std::string& name, const nlohmann::json& args) const;
  // True for a command registered with AddInstant.
  bool IsInstant(std::string_view name) const;
  // Every registered command with its argument count, sorted by name.
  std::vector<std::pair<std::string, std::size_t>> List() const;

 private:
  struct Entry {
    std::size_t arity;
    bool instant;
    Handler handler;
  };

  template <class F>
  void AddCommand(const std::string& name, F fn, bool instant) {
    using Sig = detail::Signature<F>;
    constexpr std::size_t arity = std::tuple_size_v<typename Sig::Args>;
    AddHandler(name, arity, instant, [fn = std::move(fn), name](const nlohmann::json& args) -> CallOutcome {
      typename Sig::Args decoded;
      std::string problem;
      auto decode_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (DecodeArg(args[I], std::get<I>(decoded), I, problem) && ...);
      };
      if (!decode_all(std::make_index_sequence<arity>{}))
        return {400, {{"error", name + ": " + problem}}};
      return std::apply(
          [&](auto&... a) -> CallOutcome {
            if constexpr (std::is_void_v<typename Sig::Return>) {
              fn(a...);
              return {200, {{"result", nullptr}}};
            } else {
              return detail::Encode(fn(a...));
            }
          },
          decoded);
    });
  }

  template <class T>
  static bool DecodeArg(const nlohmann::json& j, T& out, std::size_t index, std::string& problem) {
    if (!core::NumbersFit<T>(j)) {
      problem = "argument " + std::to_string(index + 1) + ": number out of range";
      return false;
    }
    try {
      // A null argument (JavaScript's undefined or null) stands for the zero value.
      if (!j.is_null()) out = j.get<T>();
      return true;
    } catch (const std::exception& e) {
      problem = "argument " + std::to_string(index + 1) + ": " + e.what();
      return false;
    }
  }

  void AddHandler(const std::string& name, std::size_t arity, bool instant, Handler handler);

  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace brishka::shell
