#include "framework/lib/conftree/variables.h"

#include "framework/lib/conftree/raise.h"
#include "platform/format/format.h"

namespace qx::conftree {

std::shared_ptr<const DynValue> DynValue::Ref(detail::CfgPath path) {
  auto d = std::make_shared<DynValue>();
  d->is_ref_ = true;
  d->path_ = std::move(path);
  return d;
}

std::shared_ptr<const DynValue> DynValue::Splice(EvalerPtr expr) {
  auto d = std::make_shared<DynValue>();
  d->expr_ = std::move(expr);
  return d;
}

std::string DynValue::String() const {
  return is_ref_ ? "$[[" + path_.String() + "]]" : std::string("<splice>");
}

namespace {

Result<std::optional<std::string>> ResolveRef(const detail::CfgPath& path, const ConfigPtr& tree,
                                              const Options& opts);

class ConstExp final : public Evaler {
 public:
  explicit ConstExp(std::string text) : text_(std::move(text)) {}
  Result<std::string> Eval(const ConfigPtr&, const Options&) const override { return text_; }
  std::string String() const override { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Reference final : public Evaler {
 public:
  explicit Reference(detail::CfgPath path) : path_(std::move(path)) {}
  Result<std::string> Eval(const ConfigPtr& tree, const Options& opts) const override {
    QX_ASSIGN_OR_RETURN(std::optional<std::string> v, ResolveRef(path_, tree, opts));
    if (!v) return format::Errorf("can not resolve reference: %v", path_.String());
    return std::move(*v);
  }
  std::string String() const override { return "$[[" + path_.String() + "]]"; }
  const detail::CfgPath& path() const { return path_; }

 private:
  detail::CfgPath path_;
};

class SpliceExp final : public Evaler {
 public:
  explicit SpliceExp(std::vector<EvalerPtr> pieces) : pieces_(std::move(pieces)) {}
  Result<std::string> Eval(const ConfigPtr& tree, const Options& opts) const override {
    std::string out;
    for (const EvalerPtr& p : pieces_) {
      QX_ASSIGN_OR_RETURN(std::string s, p->Eval(tree, opts));
      out += s;
    }
    return out;
  }
  std::string String() const override {
    std::string out;
    for (const EvalerPtr& p : pieces_) out += p->String();
    return out;
  }
  bool empty() const { return pieces_.empty(); }

 private:
  std::vector<EvalerPtr> pieces_;
};

// Resolves the reference named by `name` (split at `sep`): its text, or no value.
Result<std::optional<std::string>> ResolveName(std::string_view name, std::string_view sep,
                                               const ConfigPtr& tree, const Options& opts) {
  return ResolveRef(detail::ParsePath(name, sep), tree, opts);
}

class ExpansionSingle final : public Evaler {
 public:
  ExpansionSingle(EvalerPtr name, std::string sep) : name_(std::move(name)), sep_(std::move(sep)) {}
  Result<std::string> Eval(const ConfigPtr& tree, const Options& opts) const override {
    QX_ASSIGN_OR_RETURN(std::string name, name_->Eval(tree, opts));
    return Reference(detail::ParsePath(name, sep_)).Eval(tree, opts);
  }
  std::string String() const override { return "${" + name_->String() + "}"; }

 private:
  EvalerPtr name_;
  std::string sep_;
};

enum class Op { kDefault, kAlt, kErr };

class Expansion final : public Evaler {
 public:
  Expansion(Op op, EvalerPtr left, EvalerPtr right, std::string sep)
      : op_(op), left_(std::move(left)), right_(std::move(right)), sep_(std::move(sep)) {}

  Result<std::string> Eval(const ConfigPtr& tree, const Options& opts) const override {
    Result<std::string> name = left_->Eval(tree, opts);
    bool named = name.has_value() && !name->empty();
    switch (op_) {
      case Op::kDefault: {
        if (!named) return right_->Eval(tree, opts);
        Result<std::string> r = Reference(detail::ParsePath(*name, sep_)).Eval(tree, opts);
        if (r && !r->empty()) return r;
        return right_->Eval(tree, opts);
      }
      case Op::kAlt: {
        if (named) {
          Result<std::optional<std::string>> r = ResolveName(*name, sep_, tree, opts);
          if (r && r->has_value()) return right_->Eval(tree, opts);
        }
        return std::string();
      }
      case Op::kErr: {
        if (named) {
          Result<std::string> r = Reference(detail::ParsePath(*name, sep_)).Eval(tree, opts);
          if (r && !r->empty()) return r;
        }
        QX_ASSIGN_OR_RETURN(std::string msg, right_->Eval(tree, opts));
        return NewError(std::move(msg));
      }
    }
    return std::string();
  }
  std::string String() const override {
    return "${" + left_->String() + ":" + right_->String() + "}";
  }

 private:
  Op op_;
  EvalerPtr left_;
  EvalerPtr right_;
  std::string sep_;
};

// --- lexer ---

enum class Tok { kOpen, kClose, kSep, kText };
struct Token {
  Tok typ;
  std::string val;
};

// Cuts the text into tokens in one pass over it. Outside references only "$" is special;
// inside one also ":" (an operator: ":", ":+", ":?") and "]]" (the end), whichever comes
// first. "$$" gives "$" and "$]" gives "]"; a "$" or ":" as the very last byte stays text.
std::vector<Token> Lex(std::string_view input) {
  std::vector<Token> out;
  std::string text;
  int depth = 0;
  auto flush = [&] {
    if (!text.empty()) out.push_back({Tok::kText, std::move(text)});
    text.clear();
  };
  const size_t n = input.size();
  size_t i = 0;
  while (i < n) {
    const char c = input[i];
    const bool last = i + 1 == n;
    if (c == '$' && !last) {
      const char next = input[i + 1];
      if (next == '$' || next == ']') {
        text.push_back(next);
        i += 2;
        continue;
      }
      if (input.compare(i + 1, 2, "[[") == 0) {
        flush();
        out.push_back({Tok::kOpen, "$[["});
        ++depth;
        i += 3;
        continue;
      }
    } else if (depth > 0 && c == ':' && !last) {
      flush();
      const char next = input[i + 1];
      std::string sep = next == '+' ? ":+" : next == '?' ? ":?" : ":";
      i += sep.size();
      out.push_back({Tok::kSep, std::move(sep)});
      continue;
    } else if (depth > 0 && c == ']' && !last && input[i + 1] == ']') {
      flush();
      out.push_back({Tok::kClose, "]]"});
      --depth;
      i += 2;
      continue;
    }
    text.push_back(c);
    ++i;
  }
  flush();
  return out;
}

// --- parser ---

struct Piece {
  bool is_const;
  std::string text;
  EvalerPtr ev;
};

void AddString(std::vector<Piece>& pieces, std::string text) {
  if (!pieces.empty() && pieces.back().is_const) {
    pieces.back().text += text;
    return;
  }
  pieces.push_back({true, std::move(text), nullptr});
}

EvalerPtr ToEvaler(const Piece& p) {
  return p.is_const ? std::make_shared<ConstExp>(p.text) : p.ev;
}

EvalerPtr OneOf(const std::vector<Piece>& pieces) {
  if (pieces.empty()) return std::make_shared<ConstExp>("");
  if (pieces.size() == 1) return ToEvaler(pieces[0]);
  std::vector<EvalerPtr> evs;
  for (const Piece& p : pieces) evs.push_back(ToEvaler(p));
  return std::make_shared<SpliceExp>(std::move(evs));
}

struct ParseState {
  int st = 0;
  bool isvar = false;
  std::string op;
  std::vector<Piece> pieces[2];
};

Result<EvalerPtr> Finalize(const ParseState& s, const std::string& sep) {
  if (!s.isvar) return NewError("fatal: processing non-variable state");
  const std::vector<Piece>& name = s.pieces[0];
  if (name.empty()) return NewError("empty expansion");
  if (!s.op.empty()) {
    EvalerPtr left = OneOf(name);
    EvalerPtr right = OneOf(s.pieces[1]);
    Op op;
    if (s.op == ":") {
      op = Op::kDefault;
    } else if (s.op == ":+") {
      op = Op::kAlt;
    } else if (s.op == ":?") {
      op = Op::kErr;
    } else {
      throw Panic(format::Sprintf("Unknown operator: %v", s.op));
    }
    return EvalerPtr(std::make_shared<Expansion>(op, left, right, sep));
  }
  if (name.size() == 1 && name[0].is_const) {
    return EvalerPtr(std::make_shared<Reference>(detail::ParsePath(name[0].text, sep)));
  }
  std::vector<EvalerPtr> evs;
  for (const Piece& p : name) evs.push_back(ToEvaler(p));
  return EvalerPtr(
      std::make_shared<ExpansionSingle>(std::make_shared<SpliceExp>(std::move(evs)), sep));
}

// --- resolution ---

Result<std::optional<std::string>> ResolveRef(const detail::CfgPath& path, const ConfigPtr& tree,
                                              const Options& opts) {
  std::string name = path.String();
  if (opts.no_resolve) return std::optional<std::string>("$[[" + name + "]]");
  Error lookup_err;
  if (opts.resolve_ref) {
    if (!opts.active_fields->AddNew(name)) {
      lookup_err = detail::RaiseCyclicErr(name);
    } else {
      ConfigPtr root = tree;
      while (root && root->Parent()) root = root->Parent();
      Result<ValuePtr> v = root ? path.GetValue(*root, opts) : Result<ValuePtr>(kErrMissingField);
      if (v && *v != nullptr) {
        QX_ASSIGN_OR_RETURN(std::string s, (*v)->ToString(opts));
        return std::optional<std::string>(std::move(s));
      }
      if (!v) {
        if (CriticalResolveError(v.error())) return v.error();
        lookup_err = v.error();
      }
    }
  }
  Result<Resolution> r = detail::ResolveEnv(opts, name);
  if (!r) {
    if (IsCyclicError(lookup_err)) return lookup_err;
    return r.error();
  }
  if (r->text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(r->text));
}

}  // namespace

namespace detail {

Result<ParsedText> ParseSplice(std::string_view text, std::string_view sep_view) {
  std::string sep(sep_view);
  std::vector<Token> tokens = Lex(text);
  std::vector<ParseState> stack(1);
  for (Token& t : tokens) {
    switch (t.typ) {
      case Tok::kOpen: {
        // The expression is evaluated (and destroyed) by recursion, one level per reference
        // open at once: the bound of every other nesting keeps it within a task's stack.
        if (stack.size() > static_cast<size_t>(kMaxDepth)) {
          return NewError("exceeded maximum nesting depth of " + std::to_string(kMaxDepth));
        }
        ParseState s;
        s.isvar = true;
        stack.push_back(std::move(s));
        break;
      }
      case Tok::kClose: {
        if (stack.size() < 2) return NewError("fatal: expansion parse state empty");
        ParseState top = std::move(stack.back());
        stack.pop_back();
        QX_ASSIGN_OR_RETURN(EvalerPtr ev, Finalize(top, sep));
        ParseState& cur = stack.back();
        cur.pieces[cur.st].push_back({false, std::string(), ev});
        break;
      }
      case Tok::kSep: {
        ParseState& cur = stack.back();
        if (!cur.isvar) return NewError("default separator not within expansion");
        if (cur.st == 0) {
          cur.st = 1;
          cur.op = t.val;
        } else {
          AddString(cur.pieces[1], t.val);
        }
        break;
      }
      case Tok::kText: {
        ParseState& cur = stack.back();
        AddString(cur.pieces[cur.st], std::move(t.val));
        break;
      }
    }
  }
  if (stack.size() > 1) return NewError("missing ']]'");
  const std::vector<Piece>& top = stack[0].pieces[0];
  ParsedText out;
  if (top.empty()) return out;  // the empty text
  if (top.size() == 1 && top[0].is_const) {
    out.text = top[0].text;
    return out;
  }
  if (top.size() == 1) {
    if (auto ref = std::dynamic_pointer_cast<const Reference>(top[0].ev)) {
      out.kind = ParsedText::Kind::kRef;
      out.dyn = DynValue::Ref(ref->path());
      return out;
    }
  }
  out.kind = ParsedText::Kind::kSplice;
  out.dyn = DynValue::Splice(OneOf(top));
  return out;
}

Result<Resolution> ResolveEnv(const Options& opts, std::string_view name) {
  return AskResolvers(opts.resolvers, name);
}

namespace {
bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}
}  // namespace

Result<ValuePtr> ParseValue(const Value& dyn, const Options& opts, std::string_view text,
                            const parse::Config& cfg) {
  const Context& ctx = dyn.ctx();
  const MetaPtr& meta = dyn.meta();
  if (opts.no_parse) return RaiseNoParse(ctx, meta);
  QX_ASSIGN_OR_RETURN(Any v, parse::ValueWithConfig(text, cfg));
  ValuePtr out;
  switch (v.kind()) {
    case Any::Kind::kInt:
      out = Value::NewInt(ctx, meta, *v.AsInt());
      break;
    case Any::Kind::kUint:
      out = Value::NewUint(ctx, meta, *v.AsUint());
      break;
    case Any::Kind::kBool:
      out = Value::NewBool(ctx, meta, *v.AsBool());
      break;
    case Any::Kind::kFloat:
      out = Value::NewFloat(ctx, meta, *v.AsFloat());
      break;
    case Any::Kind::kString:
      out = Value::NewString(ctx, meta, *v.AsString());
      break;
    case Any::Kind::kList:
    case Any::Kind::kMap: {
      QX_ASSIGN_OR_RETURN(ConfigPtr tree, Normalize(opts, v));
      tree->SetCtx(ctx);
      tree->SetMeta(meta);
      out = Value::NewSub(std::move(tree));
      break;
    }
    default:
      if (IsBlank(text)) {
        out = Value::NewString(ctx, meta, std::string(text));
      } else {
        out = Value::NewNil(ctx, meta);
      }
  }
  return Value::WithRawText(std::move(out), std::string(text));
}

}  // namespace detail

Result<ValuePtr> Value::Resolved(const Options& opts) const {
  if (kind_ != Kind::kDynamic) return kErrTypeMismatch;
  if (opts.parsed) {
    auto it = opts.parsed->find(dyn_id());
    if (it != opts.parsed->end()) {
      if (it->second.err) return it->second.err;
      return it->second.value;
    }
  }
  Result<ValuePtr> r = [&]() -> Result<ValuePtr> {
    ConfigPtr holder = leaf().ctx.parent.lock();
    if (dyn()->is_ref()) {
      const detail::CfgPath& path = dyn()->path();
      std::string name = path.String();
      if (opts.no_resolve) {
        return Value::NewString(Context{{}, name}, nullptr, "$[[" + name + "]]");
      }
      Error lookup_err;
      if (opts.resolve_ref) {
        ConfigPtr root = holder;
        while (root && root->Parent()) root = root->Parent();
        if (!opts.active_fields->AddNew(name)) {
          lookup_err = detail::RaiseCyclicErr(name);
        } else if (root) {
          Result<ValuePtr> v = path.GetValue(*root, opts);
          if (v && *v != nullptr) return *v;
          if (!v) {
            if (CriticalResolveError(v.error())) return v.error();
            lookup_err = v.error();
          }
        }
      }
      Result<Resolution> res = detail::ResolveEnv(opts, name);
      if (!res) {
        if (IsCyclicError(lookup_err)) return lookup_err;
        return res.error();
      }
      return detail::ParseValue(*this, opts, res->text, res->parse_config);
    }
    QX_ASSIGN_OR_RETURN(std::string text, dyn()->expr()->Eval(holder, opts));
    return detail::ParseValue(*this, opts, text,
                              opts.default_parse_config.value_or(parse::FullParseConfig));
  }();
  if (opts.parsed) {
    if (!r) {
      // Errors are not kept: the next read tries again.
    } else if ((*r)->CanCache()) {
      (*opts.parsed)[dyn_id()] = CachedValue{Error(), *r};
    }
  }
  return r;
}

}  // namespace qx::conftree
