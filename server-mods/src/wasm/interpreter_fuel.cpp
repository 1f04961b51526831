// Loops whose header charges are paid four at a time in the interpreter (see interpreter_fuel.hpp).
//
// A loop `loop $l CHARGE(n) BODY end` (CHARGE the preparation's header charge on the function's
// counter local) becomes
//
//   block $done
//     block $slow
//       loop $fast
//         counter < 4n: br $slow          ; cannot pay four headers: the loop as prepared
//         counter -= 4n
//         block $next1 BODY' give back 3n; br $done end   ; a `br $l` in BODY' goes to the next copy
//         block $next2 BODY' give back 2n; br $done end
//         block $next3 BODY' give back 1n; br $done end
//         BODY'' br $done                 ; a `br $l` in BODY'' goes back to $fast
//       end
//     end
//     loop $l CHARGE(n) BODY end          ; unchanged but for the depths of branches out of it
//   end
//
// and in the copy reached after k headers every branch out of the loop gives back (4 - k) n
// first. The count is then the prepared one at every way out of the loop. Inside it nothing can
// see the counter: only loops whose body has no call, no nested loop, no return, no other use of
// the counter and only plain instructions are rewritten (a trap in the body leaves the store's
// counter where the last write-back put it, before the loop, as it did). The check compares the
// counter before the charge, so a counter too low (or below zero) always takes the prepared path.
//
// The copies cost more than four times the body: each branch out gains a give-back in three of
// them. So a loop is batched only if its rewrite adds at most five times its prepared
// instructions, and only while all the loops batched add at most half the module's instructions
// (and a constant); a module that still comes out over twice its prepared bytes (and a constant)
// is loaded as prepared. The rewrite then costs time and memory in proportion to the module.
#include "wasm/interpreter_fuel.hpp"

#include <array>

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/ir.h>
#include <wabt/stream.h>

#include "brenvik/server-mods/wasm/prepare.hpp"
#include "wasm/features.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using wabt::ExprType;
using wabt::Index;
using ExprPtr = std::unique_ptr<wabt::Expr>;

constexpr std::uint64_t headers_per_check = 4;
// Larger bodies gain little from the saved checks and would grow the module most.
constexpr std::uint64_t max_batched_charge = 128;
// The preparation's header charge: counter -= n; if counter < 0 { write back; trap }. Seven
// instructions in the loop's list, ten with those of the `if`.
constexpr std::size_t charge_length = 7;
constexpr std::uint64_t charge_instructions = 10;
// What batching a loop may add, in multiples of its prepared instructions: a body of branches
// out, each of which gains a give-back in three copies, is left as prepared.
constexpr std::uint64_t max_growth_per_loop = 5;
// What the rewrite may add to a module beyond half as many instructions as it holds.
constexpr std::uint64_t max_added_instructions = 8192;

wabt::Var var(Index index) { return wabt::Var(index, wabt::Location()); }

bool is_local(const wabt::Expr& e, ExprType type, Index local) {
  switch (type) {
    case ExprType::LocalGet: return e.type() == type && wabt::cast<wabt::LocalGetExpr>(&e)->var.index() == local;
    case ExprType::LocalSet: return e.type() == type && wabt::cast<wabt::LocalSetExpr>(&e)->var.index() == local;
    case ExprType::LocalTee: return e.type() == type && wabt::cast<wabt::LocalTeeExpr>(&e)->var.index() == local;
    default: return false;
  }
}

std::optional<std::uint64_t> i64_const(const wabt::Expr& e) {
  const auto* c = wabt::dyn_cast<wabt::ConstExpr>(&e);
  if (!c || c->const_.type() != wabt::Type::I64) return std::nullopt;
  return c->const_.u64();
}

template <class OpExpr>
bool is_op(const wabt::Expr& e, wabt::Opcode::Enum opcode) {
  const auto* op = wabt::dyn_cast<OpExpr>(&e);
  return op && op->opcode == opcode;
}

bool is_void(const wabt::BlockDeclaration& decl) {
  return !decl.has_func_type && decl.GetNumParams() == 0 && decl.GetNumResults() == 0;
}

// The amount of the charge that `body` starts with, if it starts with one on `counter`.
std::optional<std::uint64_t> header_charge(const wabt::ExprList& body, Index counter, Index fuel) {
  std::vector<const wabt::Expr*> e;
  for (auto it = body.begin(); it != body.end() && e.size() < charge_length; ++it) e.push_back(&*it);
  if (e.size() < charge_length) return std::nullopt;
  const std::optional<std::uint64_t> cost = i64_const(*e[1]);
  if (!is_local(*e[0], ExprType::LocalGet, counter) || !cost ||
      !is_op<wabt::BinaryExpr>(*e[2], wabt::Opcode::I64Sub) || !is_local(*e[3], ExprType::LocalTee, counter) ||
      i64_const(*e[4]) != 0u || !is_op<wabt::CompareExpr>(*e[5], wabt::Opcode::I64LtS))
    return std::nullopt;
  const auto* trap = wabt::dyn_cast<wabt::IfExpr>(e[6]);
  if (!trap || !is_void(trap->true_.decl) || !trap->false_.empty() || trap->true_.exprs.size() != 3) return std::nullopt;
  auto t = trap->true_.exprs.begin();
  if (!is_local(*t, ExprType::LocalGet, counter)) return std::nullopt;
  ++t;
  if (t->type() != ExprType::GlobalSet || wabt::cast<wabt::GlobalSetExpr>(&*t)->var.index() != fuel) return std::nullopt;
  ++t;
  if (t->type() != ExprType::Unreachable) return std::nullopt;
  return cost;
}

// What a loop body's copies cost: its instructions (blocks and ifs counted once, with their
// contents) and its branches out of the loop, each of which gains a give-back in three copies.
struct Shape {
  std::uint64_t instructions = 0;
  std::uint64_t branches_out = 0;
  std::uint64_t conditional_branches_out = 0;
};

// The instructions the rewrite adds to a loop of this body: the three labels around it, the
// check, three copies in blocks (each with its give-backs, its last give-back and branch out)
// and the last copy with its branch out. The loop as prepared stays.
std::uint64_t added_by_batching(const Shape& body) {
  const std::uint64_t give_back = 4;
  const std::uint64_t copy = 1 + body.instructions + give_back * body.branches_out +
                             (give_back + 1) * body.conditional_branches_out + give_back + 1;
  return 3 + 8 + (headers_per_check - 1) * copy + body.instructions + 1;
}

// Whether a loop body (after its charge) can be copied: plain instructions, blocks, ifs and
// branches only, none touching the counter or the fuel global. `outer` holds, for each label
// around the loop (innermost last), whether a branch to it carries no values; a conditional
// branch out of the loop needs one that does not (its give-back goes in an `if`).
bool batchable(wabt::ExprList::const_iterator first, wabt::ExprList::const_iterator last, Index inner,
               const std::vector<bool>& outer, Index counter, Index fuel, Shape& shape);

bool batchable(const wabt::ExprList& exprs, Index inner, const std::vector<bool>& outer, Index counter, Index fuel,
               Shape& shape) {
  return batchable(exprs.begin(), exprs.end(), inner, outer, counter, fuel, shape);
}

bool batchable(wabt::ExprList::const_iterator first, wabt::ExprList::const_iterator last, Index inner,
               const std::vector<bool>& outer, Index counter, Index fuel, Shape& shape) {
  auto leaves_to_void = [&](Index depth) {
    if (depth <= inner) return true;
    const Index beyond = depth - inner - 1;
    return beyond < outer.size() && outer[outer.size() - 1 - beyond];
  };
  for (; first != last; ++first) {
    const wabt::Expr& e = *first;
    ++shape.instructions;
    switch (e.type()) {
      case ExprType::Binary:
      case ExprType::Compare:
      case ExprType::Convert:
      case ExprType::Unary:
      case ExprType::Const:
      case ExprType::Load:
      case ExprType::Store:
      case ExprType::Drop:
      case ExprType::Nop:
      case ExprType::Unreachable:
      case ExprType::Select:
      case ExprType::MemorySize:
      case ExprType::MemoryGrow:
        break;
      case ExprType::LocalGet:
      case ExprType::LocalSet:
      case ExprType::LocalTee:
        if (is_local(e, e.type(), counter)) return false;
        break;
      case ExprType::GlobalGet:
        if (wabt::cast<wabt::GlobalGetExpr>(&e)->var.index() == fuel) return false;
        break;
      case ExprType::GlobalSet:
        if (wabt::cast<wabt::GlobalSetExpr>(&e)->var.index() == fuel) return false;
        break;
      case ExprType::Br: {
        const Index depth = wabt::cast<wabt::BrExpr>(&e)->var.index();
        if (depth > inner + outer.size()) return false;
        if (depth > inner) ++shape.branches_out;
        break;
      }
      case ExprType::BrIf: {
        const Index depth = wabt::cast<wabt::BrIfExpr>(&e)->var.index();
        if (!leaves_to_void(depth)) return false;
        if (depth > inner) ++shape.conditional_branches_out;
        break;
      }
      case ExprType::Block:
        if (!batchable(wabt::cast<wabt::BlockExpr>(&e)->block.exprs, inner + 1, outer, counter, fuel, shape))
          return false;
        break;
      case ExprType::If: {
        const auto* i = wabt::cast<wabt::IfExpr>(&e);
        if (!batchable(i->true_.exprs, inner + 1, outer, counter, fuel, shape) ||
            !batchable(i->false_, inner + 1, outer, counter, fuel, shape))
          return false;
        break;
      }
      default:
        return false;  // loops, calls, returns, branch tables, bulk memory, tables, exceptions, lanes
    }
  }
  return true;
}

ExprPtr clone(const wabt::Expr& e);

// A copy of the list, or nothing if it holds an instruction `clone` does not know.
std::optional<wabt::ExprList> clone(wabt::ExprList::const_iterator first, wabt::ExprList::const_iterator last) {
  wabt::ExprList out;
  for (; first != last; ++first) {
    ExprPtr copy = clone(*first);
    if (!copy) return std::nullopt;
    out.push_back(std::move(copy));
  }
  return out;
}

template <class OpExpr>
ExprPtr clone_op(const wabt::Expr& e) {
  return std::make_unique<OpExpr>(wabt::cast<OpExpr>(&e)->opcode);
}

template <class VarExpr>
ExprPtr clone_var(const wabt::Expr& e) {
  return std::make_unique<VarExpr>(wabt::cast<VarExpr>(&e)->var);
}

template <class MemoryExpr>
ExprPtr clone_access(const wabt::Expr& e) {
  const auto* m = wabt::cast<MemoryExpr>(&e);
  return std::make_unique<MemoryExpr>(m->opcode, m->memidx, m->align, m->offset);
}

// Copies the instructions that `batchable` accepts; nothing for any other, and the loop holding it
// is then left as prepared.
ExprPtr clone(const wabt::Expr& e) {
  switch (e.type()) {
    case ExprType::Binary: return clone_op<wabt::BinaryExpr>(e);
    case ExprType::Compare: return clone_op<wabt::CompareExpr>(e);
    case ExprType::Convert: return clone_op<wabt::ConvertExpr>(e);
    case ExprType::Unary: return clone_op<wabt::UnaryExpr>(e);
    case ExprType::Const: return std::make_unique<wabt::ConstExpr>(wabt::cast<wabt::ConstExpr>(&e)->const_);
    case ExprType::Load: return clone_access<wabt::LoadExpr>(e);
    case ExprType::Store: return clone_access<wabt::StoreExpr>(e);
    case ExprType::Drop: return std::make_unique<wabt::DropExpr>();
    case ExprType::Nop: return std::make_unique<wabt::NopExpr>();
    case ExprType::Unreachable: return std::make_unique<wabt::UnreachableExpr>();
    case ExprType::Select: return std::make_unique<wabt::SelectExpr>(wabt::cast<wabt::SelectExpr>(&e)->result_type);
    case ExprType::MemorySize:
      return std::make_unique<wabt::MemorySizeExpr>(wabt::cast<wabt::MemorySizeExpr>(&e)->memidx);
    case ExprType::MemoryGrow:
      return std::make_unique<wabt::MemoryGrowExpr>(wabt::cast<wabt::MemoryGrowExpr>(&e)->memidx);
    case ExprType::LocalGet: return clone_var<wabt::LocalGetExpr>(e);
    case ExprType::LocalSet: return clone_var<wabt::LocalSetExpr>(e);
    case ExprType::LocalTee: return clone_var<wabt::LocalTeeExpr>(e);
    case ExprType::GlobalGet: return clone_var<wabt::GlobalGetExpr>(e);
    case ExprType::GlobalSet: return clone_var<wabt::GlobalSetExpr>(e);
    case ExprType::Br: return clone_var<wabt::BrExpr>(e);
    case ExprType::BrIf: return clone_var<wabt::BrIfExpr>(e);
    case ExprType::Block: {
      const auto* b = wabt::cast<wabt::BlockExpr>(&e);
      std::optional<wabt::ExprList> exprs = clone(b->block.exprs.begin(), b->block.exprs.end());
      if (!exprs) return nullptr;
      auto out = std::make_unique<wabt::BlockExpr>();
      out->block.decl = b->block.decl;
      out->block.exprs = std::move(*exprs);
      return out;
    }
    case ExprType::If: {
      const auto* i = wabt::cast<wabt::IfExpr>(&e);
      std::optional<wabt::ExprList> then = clone(i->true_.exprs.begin(), i->true_.exprs.end());
      std::optional<wabt::ExprList> otherwise = clone(i->false_.begin(), i->false_.end());
      if (!then || !otherwise) return nullptr;
      auto out = std::make_unique<wabt::IfExpr>();
      out->true_.decl = i->true_.decl;
      out->true_.exprs = std::move(*then);
      out->false_ = std::move(*otherwise);
      return out;
    }
    default:
      return nullptr;
  }
}

// counter += amount (stack-neutral).
wabt::ExprList give_back(Index counter, std::uint64_t amount) {
  wabt::ExprList out;
  out.push_back(std::make_unique<wabt::LocalGetExpr>(var(counter)));
  out.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(amount)));
  out.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Add));
  out.push_back(std::make_unique<wabt::LocalSetExpr>(var(counter)));
  return out;
}

// Where a copy of a loop body sits: branches out of the loop pass `added` more labels and give
// back `refund` units first; a branch to the loop's own label stays (it reaches the next copy).
struct Placement {
  Index added = 0;
  std::uint64_t refund = 0;
};

void place(wabt::ExprList& exprs, Index inner, const Placement& at, Index counter) {
  for (auto it = exprs.begin(); it != exprs.end(); ++it) {
    switch (it->type()) {
      case ExprType::Block:
        place(wabt::cast<wabt::BlockExpr>(&*it)->block.exprs, inner + 1, at, counter);
        break;
      case ExprType::If: {
        auto* i = wabt::cast<wabt::IfExpr>(&*it);
        place(i->true_.exprs, inner + 1, at, counter);
        place(i->false_, inner + 1, at, counter);
        break;
      }
      case ExprType::Br: {
        wabt::Var& target = wabt::cast<wabt::BrExpr>(&*it)->var;
        if (target.index() <= inner) break;
        target.set_index(target.index() + at.added);
        if (at.refund) exprs.splice(it, give_back(counter, at.refund));
        break;
      }
      case ExprType::BrIf: {
        wabt::Var& target = wabt::cast<wabt::BrIfExpr>(&*it)->var;
        if (target.index() <= inner) break;
        if (!at.refund) {
          target.set_index(target.index() + at.added);
          break;
        }
        // br_if d  ->  if (give back; br d + 1) end: the `if` is one more label.
        auto leave = std::make_unique<wabt::IfExpr>();
        leave->true_.exprs = give_back(counter, at.refund);
        leave->true_.exprs.push_back(std::make_unique<wabt::BrExpr>(var(target.index() + at.added + 1)));
        const auto next = std::next(it);
        exprs.erase(it);
        it = exprs.insert(next, std::move(leave));
        break;
      }
      default:
        break;
    }
  }
}

template <class E>
std::unique_ptr<E> block_of(wabt::ExprList exprs) {
  auto out = std::make_unique<E>();
  out->block.exprs = std::move(exprs);
  return out;
}

using Copies = std::array<wabt::ExprList, headers_per_check>;

// The copies of a loop's body (after its charge) that the rewrite places, if it can copy them.
std::optional<Copies> copies_of(const wabt::LoopExpr& loop) {
  const auto body = std::next(loop.block.exprs.begin(), charge_length);
  Copies out;
  for (wabt::ExprList& copy : out) {
    std::optional<wabt::ExprList> c = clone(body, loop.block.exprs.end());
    if (!c) return std::nullopt;
    copy = std::move(*c);
  }
  return out;
}

// The rewrite drawn at the top of this file.
ExprPtr batched(ExprPtr loop_expr, Copies copies, std::uint64_t charge, Index counter) {
  auto* loop = wabt::cast<wabt::LoopExpr>(loop_expr.get());
  const std::uint64_t paid = headers_per_check * charge;

  wabt::ExprList fast;
  fast.push_back(std::make_unique<wabt::LocalGetExpr>(var(counter)));
  fast.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(paid)));
  fast.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
  fast.push_back(std::make_unique<wabt::BrIfExpr>(var(1)));  // $slow
  fast.push_back(std::make_unique<wabt::LocalGetExpr>(var(counter)));
  fast.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(paid)));
  fast.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
  fast.push_back(std::make_unique<wabt::LocalSetExpr>(var(counter)));
  for (std::uint64_t reached = 1; reached < headers_per_check; ++reached) {
    // Inside $next, $fast, $slow, $done where the loop was one label.
    const std::uint64_t refund = (headers_per_check - reached) * charge;
    wabt::ExprList& copy = copies[reached - 1];
    place(copy, 0, {3, refund}, counter);
    copy.splice(copy.end(), give_back(counter, refund));
    copy.push_back(std::make_unique<wabt::BrExpr>(var(3)));  // $done
    fast.push_back(block_of<wabt::BlockExpr>(std::move(copy)));
  }
  wabt::ExprList& last = copies[headers_per_check - 1];
  place(last, 0, {2, 0}, counter);  // inside $fast, $slow, $done
  last.push_back(std::make_unique<wabt::BrExpr>(var(2)));  // $done
  fast.splice(fast.end(), last);

  wabt::ExprList slow;
  slow.push_back(block_of<wabt::LoopExpr>(std::move(fast)));
  place(loop->block.exprs, 0, {1, 0}, counter);  // inside $done
  wabt::ExprList done;
  done.push_back(block_of<wabt::BlockExpr>(std::move(slow)));
  done.push_back(std::move(loop_expr));
  return block_of<wabt::BlockExpr>(std::move(done));
}

// The instructions in a list, those inside blocks, loops and ifs included.
std::uint64_t instructions_in(const wabt::ExprList& exprs) {
  std::uint64_t count = 0;
  for (const wabt::Expr& e : exprs) {
    ++count;
    if (const auto* b = wabt::dyn_cast<wabt::BlockExpr>(&e)) count += instructions_in(b->block.exprs);
    if (const auto* l = wabt::dyn_cast<wabt::LoopExpr>(&e)) count += instructions_in(l->block.exprs);
    if (const auto* i = wabt::dyn_cast<wabt::IfExpr>(&e))
      count += instructions_in(i->true_.exprs) + instructions_in(i->false_);
  }
  return count;
}

// Rewrites the batchable loops of one list while what they add fits `budget` (instructions);
// `labels` as `batchable`'s `outer`.
std::size_t batch_loops(wabt::ExprList& exprs, std::vector<bool>& labels, Index counter, Index fuel,
                        std::uint64_t& budget) {
  std::size_t count = 0;
  for (auto it = exprs.begin(); it != exprs.end(); ++it) {
    switch (it->type()) {
      case ExprType::Loop: {
        auto* loop = wabt::cast<wabt::LoopExpr>(&*it);
        const wabt::ExprList& body = loop->block.exprs;
        const std::optional<std::uint64_t> charge = header_charge(body, counter, fuel);
        Shape shape;
        if (charge && *charge <= max_batched_charge && is_void(loop->block.decl) &&
            batchable(std::next(body.begin(), charge_length), body.end(), 0, labels, counter, fuel, shape)) {
          const std::uint64_t added = added_by_batching(shape);
          const std::uint64_t prepared = 1 + charge_instructions + shape.instructions;
          std::optional<Copies> copies;
          if (added <= max_growth_per_loop * prepared && added <= budget) copies = copies_of(*loop);
          if (copies) {
            budget -= added;
            const auto next = std::next(it);
            ExprPtr original = exprs.extract(it);
            it = exprs.insert(next, batched(std::move(original), std::move(*copies), *charge, counter));
            ++count;
            break;
          }
        }
        labels.push_back(is_void(loop->block.decl));
        count += batch_loops(loop->block.exprs, labels, counter, fuel, budget);
        labels.pop_back();
        break;
      }
      case ExprType::Block: {
        auto* block = wabt::cast<wabt::BlockExpr>(&*it);
        labels.push_back(is_void(block->block.decl));
        count += batch_loops(block->block.exprs, labels, counter, fuel, budget);
        labels.pop_back();
        break;
      }
      case ExprType::If: {
        auto* i = wabt::cast<wabt::IfExpr>(&*it);
        labels.push_back(is_void(i->true_.decl));
        count += batch_loops(i->true_.exprs, labels, counter, fuel, budget);
        count += batch_loops(i->false_, labels, counter, fuel, budget);
        labels.pop_back();
        break;
      }
      default:
        break;
    }
  }
  return count;
}

// The function's counter local: the one its first instructions load the fuel global into.
std::optional<Index> counter_of(const wabt::Func& func, Index fuel) {
  if (func.exprs.size() < 2) return std::nullopt;
  auto first = func.exprs.begin();
  if (first->type() != ExprType::GlobalGet || wabt::cast<wabt::GlobalGetExpr>(&*first)->var.index() != fuel)
    return std::nullopt;
  ++first;
  if (first->type() != ExprType::LocalSet) return std::nullopt;
  return wabt::cast<wabt::LocalSetExpr>(&*first)->var.index();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> batch_loop_charges(std::span<const std::uint8_t> prepared) {
  const wabt::Features features = core_features();
  wabt::ReadBinaryOptions read(features, nullptr, false, true, false);
  wabt::Errors errors;
  wabt::Module module;
  if (wabt::Failed(wabt::ReadBinaryIr("module", prepared.data(), prepared.size(), read, &errors, &module)))
    return std::nullopt;
  std::optional<Index> fuel;
  Index globals = 0;
  for (const wabt::Import* import : module.imports) {
    if (import->kind() != wabt::ExternalKind::Global) continue;
    if (import->module_name == fuel_import_module && import->field_name == fuel_import_name) fuel = globals;
    ++globals;
  }
  if (!fuel) return std::nullopt;
  // The rewrite may add half as many instructions as the module holds, and a little more so that
  // a small module can batch its loops too.
  std::uint64_t instructions = 0;
  for (std::size_t i = module.num_func_imports; i < module.funcs.size(); ++i)
    instructions += instructions_in(module.funcs[i]->exprs);
  std::uint64_t budget = instructions / 2 + max_added_instructions;
  std::size_t count = 0;
  for (std::size_t i = module.num_func_imports; i < module.funcs.size(); ++i) {
    wabt::Func& func = *module.funcs[i];
    const std::optional<Index> counter = counter_of(func, *fuel);
    if (!counter) continue;
    std::vector<bool> labels{false};  // the function's own label: leaving it writes the counter back
    count += batch_loops(func.exprs, labels, *counter, *fuel, budget);
  }
  if (!count) return std::nullopt;
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write))) return std::nullopt;
  const auto& out = stream.output_buffer().data;
  // The budget counts instructions, and an added one may take more bytes than the module's
  // smallest: the bound is held in bytes here.
  if (out.size() > 2 * prepared.size() + max_batching_growth) return std::nullopt;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace brenvik::server_mods::wasm
