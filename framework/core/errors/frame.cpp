#include "framework/core/errors/frame.h"

#define BOOST_STACKTRACE_LINK
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <string_view>

namespace qx::errors {

namespace {

boost::stacktrace::frame Resolve(uintptr_t pc) {
  // The return address points after the call; the byte before it belongs to the call itself.
  return boost::stacktrace::frame(
      reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(pc == 0 ? 0 : pc - 1));
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AppendLong(std::string& out, const Frame& f) {
  std::string fn = f.Function();
  if (fn.empty()) {
    out += "unknown";
    return;
  }
  out += fn;
  out += "\n\t";
  out += f.File();
}

void AppendShort(std::string& out, const Frame& f) {
  if (f.Function().empty()) {
    out += "unknown";
    return;
  }
  out += BaseName(f.File());
}

}  // namespace

std::string Frame::Function() const { return Resolve(pc_).name(); }
std::string Frame::File() const { return Resolve(pc_).source_file(); }
int Frame::Line() const { return static_cast<int>(Resolve(pc_).source_line()); }

std::string Frame::ShortName() const {
  std::string full = Function();
  std::string_view name(full);
  // Drop the parameter list: the last top-level "(...)" group.
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == ')') {
      ++depth;
    } else if (c == '(') {
      if (--depth == 0) {
        name = name.substr(0, i);
        break;
      }
    }
  }
  // Drop the qualifiers: everything up to the last top-level "::".
  depth = 0;
  for (size_t i = name.size(); i-- > 1;) {
    char c = name[i];
    if (c == '>' || c == ')') {
      ++depth;
    } else if (c == '<' || c == '(') {
      --depth;
    } else if (depth == 0 && c == ':' && name[i - 1] == ':') {
      name = name.substr(i + 1);
      break;
    }
  }
  return std::string(name);
}

Stack Stack::Capture(int skip) {
  Stack st;
  // One more slot than frames: the dump ends with a null entry when it is short.
  boost::stacktrace::frame::native_frame_ptr_t buf[kMaxFrames + 1] = {};
  // The dump starts at Capture itself; skip it too.
  size_t n = boost::stacktrace::safe_dump_to(static_cast<size_t>(skip) + 1, buf, sizeof(buf));
  for (size_t i = 0; i < n && i < static_cast<size_t>(kMaxFrames); ++i) {
    if (buf[i] == nullptr) break;
    st.pcs_[st.n_++] = reinterpret_cast<uintptr_t>(buf[i]);
  }
  return st;
}

StackTrace Stack::Trace() const {
  StackTrace out;
  out.reserve(n_);
  for (int i = 0; i < n_; ++i) out.emplace_back(pcs_[i]);
  return out;
}

void QxFormat(std::string& out, const Frame& f, const format::Spec& verb_spec) {
  switch (verb_spec.verb) {
    case 's':
      if (verb_spec.plus) {
        AppendLong(out, f);
      } else {
        AppendShort(out, f);
      }
      break;
    case 'd':
      out += std::to_string(f.Line());
      break;
    case 'n':
      out += f.ShortName();
      break;
    case 'v':
      if (verb_spec.plus) {
        AppendLong(out, f);
      } else {
        AppendShort(out, f);
      }
      out += ':';
      out += std::to_string(f.Line());
      break;
    default:
      break;
  }
}

void QxFormat(std::string& out, const StackTrace& st, const format::Spec& verb_spec) {
  format::Spec each = verb_spec;
  switch (verb_spec.verb) {
    case 's':
    case 'v':
      if (verb_spec.plus && verb_spec.verb == 'v') {
        for (const Frame& f : st) {
          out += '\n';
          QxFormat(out, f, each);
        }
        return;
      }
      if (verb_spec.sharp && verb_spec.verb == 'v') {
        each.sharp = false;
        out += "qx::errors::StackTrace{";
        for (size_t i = 0; i < st.size(); ++i) {
          if (i > 0) out += ", ";
          QxFormat(out, st[i], each);
        }
        out += '}';
        return;
      }
      out += '[';
      for (size_t i = 0; i < st.size(); ++i) {
        if (i > 0) out += ' ';
        QxFormat(out, st[i], each);
      }
      out += ']';
      return;
    default:
      return;
  }
}

}  // namespace qx::errors
