// Fuel instrumentation and memory and table clamping on wabt's module IR.
#include "brenvik/server-mods/wasm/prepare.hpp"

#include <optional>

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/error-formatter.h>
#include <wabt/cast.h>
#include <wabt/ir.h>
#include <wabt/stream.h>
#include <wabt/validator.h>

#include "brenvik/server-mods/wasm/limits.hpp"
#include "wasm/features.hpp"
#include "wasm/wabt_store.hpp"

namespace brenvik::server_mods::wasm {
namespace {

using core::fail;
using core::Result;

// Counts the instructions that run before control can reach the next loop header: everything of
// the list and of its nested blocks, ifs and trys, but not the bodies of nested loops.
std::uint64_t straight_cost(const wabt::ExprList& exprs) {
  std::uint64_t cost = 0;
  for (const wabt::Expr& expr : exprs) {
    ++cost;
    switch (expr.type()) {
      case wabt::ExprType::Block:
        cost += straight_cost(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs);
        break;
      case wabt::ExprType::If: {
        auto* e = wabt::cast<wabt::IfExpr>(&expr);
        cost += straight_cost(e->true_.exprs) + straight_cost(e->false_);
        break;
      }
      case wabt::ExprType::Try: {
        auto* e = wabt::cast<wabt::TryExpr>(&expr);
        cost += straight_cost(e->block.exprs);
        for (const auto& c : e->catches) cost += straight_cost(c.exprs);
        break;
      }
      default:
        break;
    }
  }
  return cost;
}

bool is_bulk(wabt::ExprType type) {
  switch (type) {
    case wabt::ExprType::MemoryFill:
    case wabt::ExprType::MemoryCopy:
    case wabt::ExprType::MemoryInit:
    case wabt::ExprType::TableFill:
    case wabt::ExprType::TableCopy:
    case wabt::ExprType::TableInit:
      return true;
    default:
      return false;
  }
}

bool is_call(wabt::ExprType type) {
  return type == wabt::ExprType::Call || type == wabt::ExprType::CallIndirect || type == wabt::ExprType::CallRef ||
         type == wabt::ExprType::ReturnCall || type == wabt::ExprType::ReturnCallIndirect;
}

// Meters one function. The counter is the store's global, but inside the function it is kept in a
// local of its own (a register in compiled code, where the global sits behind a pointer that every
// guest store may alias): loaded at entry, written back before every call and every way out of the
// function, and loaded again after each call, so that callees, host functions and the host after
// the call see the true count.
// - Every function entry and loop header charges the instructions up to the next loop.
// - Each bulk memory and table instruction first charges one unit per byte or element it would
//   move (its length, kept in a scratch local and put back): one instruction to the guest may be
//   the whole memory to the host.
// A charge the counter cannot pay writes it back and traps, with nothing of the charged work done.
class FunctionMetering {
 public:
  FunctionMetering(wabt::Func& func, wabt::Index fuel_global) : func_(func), fuel_(fuel_global) {
    counter_ = add_local(wabt::Type::I64);
  }

  void instrument() {
    wabt::ExprList& body = func_.exprs;
    instrument_list(body, 0);
    body.splice(body.end(), write_back());
    wabt::ExprList entry;
    entry.push_back(std::make_unique<wabt::GlobalGetExpr>(global()));
    entry.push_back(std::make_unique<wabt::LocalSetExpr>(local(counter_)));
    body.splice(body.begin(), entry);
  }

 private:
  // A function body or loop body: its own charge first, then everything inside it; `depth` is the
  // number of labels around the list within the function (a branch to that depth leaves it).
  void instrument_list(wabt::ExprList& exprs, wabt::Index depth) {
    const std::uint64_t cost = std::max<std::uint64_t>(1, straight_cost(exprs));
    walk(exprs, depth);
    exprs.splice(exprs.begin(), charge_constant(cost));
  }

  void walk(wabt::ExprList& exprs, wabt::Index depth) {
    for (auto it = exprs.begin(); it != exprs.end(); ++it) {
      wabt::Expr& expr = *it;
      const wabt::ExprType type = expr.type();
      switch (type) {
        case wabt::ExprType::Loop:
          instrument_list(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs, depth + 1);
          continue;
        case wabt::ExprType::Block:
          walk(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs, depth + 1);
          continue;
        case wabt::ExprType::If: {
          auto* e = wabt::cast<wabt::IfExpr>(&expr);
          walk(e->true_.exprs, depth + 1);
          walk(e->false_, depth + 1);
          continue;
        }
        default:
          break;
      }
      if (is_bulk(type)) {
        exprs.splice(it, charge_length());
      } else if (is_call(type)) {
        exprs.splice(it, write_back());
        wabt::ExprList reload;
        reload.push_back(std::make_unique<wabt::GlobalGetExpr>(global()));
        reload.push_back(std::make_unique<wabt::LocalSetExpr>(local(counter_)));
        exprs.splice(std::next(it), reload);
      } else if (type == wabt::ExprType::Return || leaves_function(expr, depth)) {
        exprs.splice(it, write_back());
      }
    }
  }

  // Whether a branch may leave the function: its label is the function's own.
  static bool leaves_function(const wabt::Expr& expr, wabt::Index depth) {
    auto is_out = [depth](const wabt::Var& v) { return v.is_index() && v.index() >= depth; };
    switch (expr.type()) {
      case wabt::ExprType::Br: return is_out(wabt::cast<wabt::BrExpr>(&expr)->var);
      case wabt::ExprType::BrIf: return is_out(wabt::cast<wabt::BrIfExpr>(&expr)->var);
      case wabt::ExprType::BrTable: {
        const auto* e = wabt::cast<wabt::BrTableExpr>(&expr);
        if (is_out(e->default_target)) return true;
        for (const wabt::Var& v : e->targets)
          if (is_out(v)) return true;
        return false;
      }
      default:
        return false;
    }
  }

  // counter -= cost (a constant); if counter < 0: write back and trap.
  wabt::ExprList charge_constant(std::uint64_t cost) {
    wabt::ExprList out;
    out.push_back(std::make_unique<wabt::LocalGetExpr>(local(counter_)));
    out.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(cost)));
    out.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    check(out);
    return out;
  }

  // The same for the length on top of the stack, which stays there.
  wabt::ExprList charge_length() {
    if (!length_) length_ = add_local(wabt::Type::I32);
    wabt::ExprList out;
    out.push_back(std::make_unique<wabt::LocalSetExpr>(local(*length_)));
    out.push_back(std::make_unique<wabt::LocalGetExpr>(local(counter_)));
    out.push_back(std::make_unique<wabt::LocalGetExpr>(local(*length_)));
    out.push_back(std::make_unique<wabt::ConvertExpr>(wabt::Opcode::I64ExtendI32U));
    out.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    check(out);
    out.push_back(std::make_unique<wabt::LocalGetExpr>(local(*length_)));
    return out;
  }

  // Takes the new count from the stack into the counter; traps when it is below zero.
  void check(wabt::ExprList& out) {
    out.push_back(std::make_unique<wabt::LocalTeeExpr>(local(counter_)));
    out.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    out.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    auto trap = std::make_unique<wabt::IfExpr>();
    trap->true_.exprs.splice(trap->true_.exprs.end(), write_back());
    trap->true_.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
    out.push_back(std::move(trap));
  }

  wabt::ExprList write_back() {
    wabt::ExprList out;
    out.push_back(std::make_unique<wabt::LocalGetExpr>(local(counter_)));
    out.push_back(std::make_unique<wabt::GlobalSetExpr>(global()));
    return out;
  }

  wabt::Index add_local(wabt::Type type) {
    const wabt::Index index = func_.GetNumParamsAndLocals();
    func_.local_types.AppendDecl(type, 1);
    return index;
  }

  wabt::Var local(wabt::Index index) const { return wabt::Var(index, wabt::Location()); }
  wabt::Var global() const { return wabt::Var(fuel_, wabt::Location()); }

  wabt::Func& func_;
  wabt::Index fuel_;
  wabt::Index counter_ = 0;
  std::optional<wabt::Index> length_;
};

// Global indices at or past `first` move up by one: a new imported global takes `first`.
void shift_globals(wabt::ExprList& exprs, wabt::Index first) {
  for (wabt::Expr& expr : exprs) {
    switch (expr.type()) {
      case wabt::ExprType::GlobalGet: {
        auto& v = wabt::cast<wabt::GlobalGetExpr>(&expr)->var;
        if (v.index() >= first) v.set_index(v.index() + 1);
        break;
      }
      case wabt::ExprType::GlobalSet: {
        auto& v = wabt::cast<wabt::GlobalSetExpr>(&expr)->var;
        if (v.index() >= first) v.set_index(v.index() + 1);
        break;
      }
      case wabt::ExprType::Block:
        shift_globals(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs, first);
        break;
      case wabt::ExprType::Loop:
        shift_globals(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs, first);
        break;
      case wabt::ExprType::If: {
        auto* e = wabt::cast<wabt::IfExpr>(&expr);
        shift_globals(e->true_.exprs, first);
        shift_globals(e->false_, first);
        break;
      }
      case wabt::ExprType::Try: {
        auto* e = wabt::cast<wabt::TryExpr>(&expr);
        shift_globals(e->block.exprs, first);
        for (auto& c : e->catches) shift_globals(c.exprs, first);
        break;
      }
      default:
        break;
    }
  }
}

// Adds the fuel counter as the last imported global and returns its index.
wabt::Index import_fuel(wabt::Module& module) {
  const wabt::Index index = module.num_global_imports;
  for (wabt::Func* func : module.funcs) shift_globals(func->exprs, index);
  for (wabt::Global* global : module.globals) shift_globals(global->init_expr, index);
  for (wabt::ElemSegment* elem : module.elem_segments) {
    shift_globals(elem->offset, index);
    for (auto& e : elem->elem_exprs) shift_globals(e, index);
  }
  for (wabt::DataSegment* data : module.data_segments) shift_globals(data->offset, index);
  for (wabt::Export* exp : module.exports)
    if (exp->kind == wabt::ExternalKind::Global && exp->var.index() >= index)
      exp->var.set_index(exp->var.index() + 1);

  auto import = std::make_unique<wabt::GlobalImport>();
  import->module_name = fuel_import_module;
  import->field_name = fuel_import_name;
  import->global.type = wabt::Type::I64;
  import->global.mutable_ = true;
  auto field = std::make_unique<wabt::ImportModuleField>(std::move(import));
  wabt::Import* raw = field->import.get();
  module.imports.push_back(raw);
  module.globals.insert(module.globals.begin() + index, &wabt::cast<wabt::GlobalImport>(raw)->global);
  ++module.num_global_imports;
  module.fields.push_back(std::move(field));
  return index;
}

Result<void> clamp_memories(wabt::Module& module, std::uint32_t max_pages) {
  for (wabt::Memory* memory : module.memories) {
    wabt::Limits& limits = memory->page_limits;
    if (limits.is_64) return fail("64-bit memories are not supported");
    if (limits.initial > max_pages)
      return fail("memory minimum of {} pages passes the limit of {} pages", limits.initial, max_pages);
    if (!limits.has_max || limits.max > max_pages) {
      limits.max = max_pages;
      limits.has_max = true;
    }
  }
  return {};
}

// A table's elements are host references that wabt allocates at its minimum and on every grow.
Result<void> clamp_tables(wabt::Module& module) {
  if (module.tables.size() > max_tables_per_module)
    return fail("{} tables pass the limit of {} tables in one module", module.tables.size(), max_tables_per_module);
  for (wabt::Table* table : module.tables) {
    wabt::Limits& limits = table->elem_limits;
    if (limits.initial > max_table_elements)
      return fail("table minimum of {} elements passes the limit of {} elements", limits.initial, max_table_elements);
    if (!limits.has_max || limits.max > max_table_elements) {
      limits.max = max_table_elements;
      limits.has_max = true;
    }
  }
  return {};
}

std::string format_errors(const wabt::Errors& errors) {
  std::string text;
  for (const wabt::Error& e : errors) {
    if (!text.empty()) text += "; ";
    text += e.message;
  }
  return text.empty() ? std::string("invalid module") : text;
}

}  // namespace

Result<std::vector<std::uint8_t>> prepare_core_module(std::span<const std::uint8_t> wasm,
                                                      const PrepareOptions& options) {
  std::string invalid;
  if (!wabt_store::validate(wasm.data(), wasm.size(), invalid)) return fail("invalid core module: {}", invalid);
  const wabt::Features features = core_features();
  wabt::ReadBinaryOptions read(features, nullptr, false, true, false);
  wabt::Errors errors;
  wabt::Module module;
  if (wabt::Failed(wabt::ReadBinaryIr("module", wasm.data(), wasm.size(), read, &errors, &module)))
    return fail("invalid core module: {}", format_errors(errors));
  if (wabt::Failed(wabt::ValidateModule(&module, &errors, wabt::ValidateOptions(features))))
    return fail("invalid core module: {}", format_errors(errors));

  BRENVIK_CHECK(clamp_memories(module, options.max_memory_pages));
  BRENVIK_CHECK(clamp_tables(module));
  if (options.metering) {
    const wabt::Index fuel = import_fuel(module);
    for (std::size_t i = module.num_func_imports; i < module.funcs.size(); ++i)
      FunctionMetering(*module.funcs[i], fuel).instrument();
  }

  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write)))
    return fail("cannot write the prepared module");
  const auto& out = stream.output_buffer().data;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace brenvik::server_mods::wasm
