// Name resolution: every identifier becomes a local slot, a variable of an enclosing function (free), a global
// slot, a predeclared name or a universal built-in. A name bound anywhere in a function body is local to the whole
// body; names bound at the top level, also inside top-level if, for and while, are globals. Comprehension
// variables get slots of their own in the enclosing function.
#include <map>

#include "starlark/starlark_internal.h"

namespace qel::starlark {
namespace {

// Walks a parsed file and writes a scope, a slot index and a closure depth into its identifiers.
// Global names are gathered first, then statements are visited in order with a stack of blocks,
// one per function or comprehension. A function's block receives its parameters and bound names
// before its body is visited, so a use written above the binding still finds it. Slots are counted
// in the FuncDef that owns the block, which a comprehension shares with its enclosing function.
// Errors accumulate while the walk goes on, and resolveFile turns them into one failure.
struct Block {
  FuncDef* owner;
  bool isFunc;
  std::map<std::string, int, std::less<>> names;
};

class Resolver {
 public:
  Resolver(File& f, const std::function<bool(std::string_view)>& pre) : f_(f), pre_(pre) {}

  void Run() {
    f_.top = std::make_shared<FuncDef>();
    f_.top->name = "<toplevel>";
    // Must precede the walk: a function body may use a global that is assigned further down the
    // file.
    collectGlobals(f_.stmts);
    blocks_.push_back({f_.top.get(), true, {}});
    loops_.push_back(0);
    for (auto& s : f_.stmts) stmt(*s, true);
  }

  ResolveErrors errs;

 private:
  void error(Pos p, std::string msg) { errs.push_back({{f_.name, p.line, p.col}, std::move(msg)}); }

  void addGlobal(const std::string& n) {
    // The index is the list's size before the push, so globals_ and f_.globals agree, and a
    // repeated name uses up no index. Binding a, b, a gives a = 0 and b = 1.
    if (globals_.emplace(n, static_cast<int>(f_.globals.size())).second) f_.globals.push_back(n);
  }
  // Index and attribute targets add nothing, so a[0] = 1 inside a function does not make a local.
  void targetNames(const Expr& x, const std::function<void(const std::string&)>& add) {
    if (x.kind == EK::Ident) {
      add(x.name);
    } else if (x.kind == EK::List || x.kind == EK::Tuple) {
      for (auto& e : x.items) targetNames(*e, add);
    }
  }
  // Names bound by statements (not inside nested functions or comprehensions).
  void bindings(const std::vector<StmtP>& stmts, const std::function<void(const std::string&)>& add) {
    for (auto& s : stmts) {
      switch (s->kind) {
        case SK::Assign:
        case SK::AugAssign:
        case SK::For: targetNames(*s->lhs, add); break;
        case SK::Def: add(s->def->name); break;
        case SK::Load:
          for (auto& [id, from] : s->loads) add(id->name);
          break;
        default: break;
      }
      // A def keeps its statements in its FuncDef, so this recursion enters the bodies of if, for
      // and while but not those of nested functions.
      bindings(s->body, add);
      bindings(s->orelse, add);
    }
  }
  void collectGlobals(const std::vector<StmtP>& stmts) {
    bindings(stmts, [&](const std::string& n) { addGlobal(n); });
  }

  // Slots are never reused, and localNames[slot] is the slot's name, so the list and the counter
  // must grow together.
  int newSlot(FuncDef& fn, const std::string& n) {
    fn.localNames.push_back(n);
    return fn.numLocals++;
  }

  // ---- statements ----

  void stmts(std::vector<StmtP>& v, bool top) {
    for (auto& s : v) stmt(*s, top);
  }

  void stmt(Stmt& s, bool top) {
    switch (s.kind) {
      case SK::Expr: expr(*s.rhs); break;
      case SK::Assign:
        expr(*s.rhs);
        target(*s.lhs);
        break;
      case SK::AugAssign:
        expr(*s.rhs);
        // The old value is read as well, hence expr and not target; the name was collected in
        // advance, so it resolves to the slot a plain assignment would use.
        expr(*s.lhs);
        break;
      case SK::If:
        expr(*s.rhs);
        stmts(s.body, top);
        stmts(s.orelse, top);
        break;
      case SK::While:
        expr(*s.rhs);
        loops_.back()++;
        stmts(s.body, top);
        loops_.back()--;
        break;
      case SK::For:
        expr(*s.rhs);
        target(*s.lhs);
        loops_.back()++;
        stmts(s.body, top);
        loops_.back()--;
        break;
      case SK::Def:
        function(*s.def);
        bindName(s.def->name, s.def->pos, s);
        break;
      case SK::Return:
        // Comprehension blocks exist only while expressions are resolved, so at a statement a
        // single block means the top level.
        if (blocks_.size() == 1) error(s.pos, "return statement not within a function");
        if (s.rhs) expr(*s.rhs);
        break;
      case SK::Break:
      case SK::Continue:
        if (loops_.back() == 0) error(s.pos, fmt::format("{} not in a loop", s.kind == SK::Break ? "break" : "continue"));
        break;
      case SK::Pass: break;
      case SK::Load:
        if (blocks_.size() != 1) {
          error(s.pos, "load statement within a function");
          break;
        }
        for (auto& [id, from] : s.loads) target(*id);
        break;
    }
  }

  void bindName(const std::string&, Pos, Stmt& s) {
    // a def binds its name like an assignment; the statement keeps an identifier target for that
    if (!s.lhs) {
      s.lhs = std::make_unique<Expr>();
      s.lhs->kind = EK::Ident;
      s.lhs->pos = s.def->pos;
      s.lhs->name = s.def->name;
    }
    target(*s.lhs);
  }

  void function(FuncDef& fn) {
    // defaults are evaluated where the function is defined
    for (auto& prm : fn.params) {
      if (prm.dflt) expr(*prm.dflt);
    }
    Block b{&fn, true, {}};
    auto add = [&](const std::string& n, Pos p) {
      if (b.names.count(n)) {
        error(p, fmt::format("duplicate parameter: {}", n));
        return;
      }
      b.names[n] = newSlot(fn, n);
    };
    // Slots run in a fixed order: plain parameters, *args, **kwargs, then body locals, which is
    // why the list is scanned three times. For def f(a, *args, b, **kw) with x = 1 in its body: a
    // = 0, b = 1, args = 2, kw = 3, x = 4, numParams = 2 and numKwonly = 1.
    bool afterStar = false;
    for (auto& prm : fn.params) {
      if (prm.kind == 0) {
        add(prm.name, prm.pos);
        fn.numParams++;
        if (afterStar) fn.numKwonly++;
      } else if (prm.kind == 1 || prm.kind == 3) {
        afterStar = true;
      }
    }
    for (auto& prm : fn.params) {
      if (prm.kind == 1) {
        add(prm.name, prm.pos);
        fn.varargs = b.names[prm.name];
      }
    }
    for (auto& prm : fn.params) {
      if (prm.kind == 2) {
        add(prm.name, prm.pos);
        fn.kwargs = b.names[prm.name];
      }
    }
    bindings(fn.body, [&](const std::string& n) {
      // A parameter that the body assigns keeps its parameter slot.
      if (!b.names.count(n)) b.names[n] = newSlot(fn, n);
    });
    blocks_.push_back(std::move(b));
    loops_.push_back(0);
    if (fn.lambdaBody) {
      expr(*fn.lambdaBody);
    } else {
      stmts(fn.body, false);
    }
    loops_.pop_back();
    blocks_.pop_back();
  }

  // ---- expressions ----

  void target(Expr& x) {
    if (x.kind == EK::Ident) {
      // an assignment binds in the innermost block that holds the name (locals were collected in advance)
      for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        if (auto n = it->names.find(x.name); n != it->names.end()) {
          x.scope = Scope::Local;
          x.index = n->second;
          return;
        }
        // Assignment never reaches into an enclosing function; only comprehension blocks are
        // passed through on the way out.
        if (it->isFunc) break;
      }
      auto g = globals_.find(x.name);
      x.scope = Scope::Global;
      x.index = g == globals_.end() ? 0 : g->second;
      return;
    }
    if (x.kind == EK::List || x.kind == EK::Tuple) {
      for (auto& e : x.items) target(*e);
      return;
    }
    expr(x);  // index and attribute targets evaluate their operands
  }

  void ident(Expr& x) {
    int depth = 0;
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
      if (auto n = it->names.find(x.name); n != it->names.end()) {
        x.scope = depth == 0 ? Scope::Local : Scope::Free;
        x.index = n->second;
        x.depth = depth;
        return;
      }
      // the top-level pseudo-function holds only comprehension variables; beyond it are the globals
      if (it->isFunc) depth++;
    }
    if (auto g = globals_.find(x.name); g != globals_.end()) {
      x.scope = Scope::Global;
      x.index = g->second;
    } else if (pre_ && pre_(x.name)) {
      x.scope = Scope::Predeclared;
    } else if (universe().count(x.name)) {
      x.scope = Scope::Universal;
    } else {
      error(x.pos, fmt::format("undefined: {}", x.name));
    }
  }

  void expr(Expr& x) {
    switch (x.kind) {
      case EK::Ident: ident(x); return;
      case EK::Literal: return;
      case EK::Lambda: function(*x.fn); return;
      case EK::Comp: {
        FuncDef* owner = nullptr;
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
          if (it->isFunc) {
            // Always found, because Run puts the top-level pseudo-function at the bottom of the
            // stack.
            owner = it->owner;
            break;
          }
        }
        // the first iterable is evaluated outside the comprehension's scope
        expr(*x.clauses[0].expr);
        Block b{owner, false, {}};
        for (auto& cl : x.clauses) {
          if (cl.isFor) {
            targetNames(*cl.target, [&](const std::string& n) {
              // A fresh slot even when the function has a local of that name: in def f(x): return
              // [x for x in x], the parameter is slot 0, the loop variable slot 1, and the
              // iterable still reads slot 0.
              if (!b.names.count(n)) b.names[n] = newSlot(*owner, n);
            });
          }
        }
        blocks_.push_back(std::move(b));
        bool first = true;
        for (auto& cl : x.clauses) {
          // The first iterable was resolved above; resolving it again here would bind it to the
          // comprehension's own variables.
          if (!first || !cl.isFor) expr(*cl.expr);
          first = false;
          if (cl.isFor) target(*cl.target);
        }
        expr(*x.a);
        if (x.b) expr(*x.b);
        blocks_.pop_back();
        return;
      }
      default: break;
    }
    if (x.a) expr(*x.a);
    if (x.b) expr(*x.b);
    if (x.c) expr(*x.c);
    for (auto& e : x.items) expr(*e);
  }

  File& f_;
  // Held by reference, so the callback must outlive the resolver.
  const std::function<bool(std::string_view)>& pre_;
  std::map<std::string, int, std::less<>> globals_;
  std::vector<Block> blocks_;
  // Loop nesting, one counter per function, so a break in a def written inside a loop is still
  // refused unless that def has a loop of its own.
  std::vector<int> loops_;
};

}  // namespace

Status resolveFile(File& f, const std::function<bool(std::string_view)>& isPredeclared) {
  Resolver r(f, isPredeclared);
  r.Run();
  if (r.errs.empty()) return Ok();
  // Built before the list is moved into the detail; the message shows the first error, the detail
  // carries them all.
  std::string text = r.errs[0].pos.String() + ": " + r.errs[0].msg;
  return std::unexpected(Error(std::move(text)).WithDetail(std::move(r.errs)));
}

}  // namespace qel::starlark
