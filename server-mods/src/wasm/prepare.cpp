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

class Metering {
 public:
  explicit Metering(wabt::Index fuel_global) : fuel_(fuel_global) {}

  // Instruments a function body or loop body and, inside it, every nested loop.
  void instrument(wabt::ExprList& exprs) {
    walk(exprs);
    charge(exprs, std::max<std::uint64_t>(1, straight_cost(exprs)));
  }

 private:
  void walk(wabt::ExprList& exprs) {
    for (wabt::Expr& expr : exprs) {
      switch (expr.type()) {
        case wabt::ExprType::Loop:
          instrument(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs);
          break;
        case wabt::ExprType::Block:
          walk(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs);
          break;
        case wabt::ExprType::If: {
          auto* e = wabt::cast<wabt::IfExpr>(&expr);
          walk(e->true_.exprs);
          walk(e->false_);
          break;
        }
        case wabt::ExprType::Try: {
          auto* e = wabt::cast<wabt::TryExpr>(&expr);
          walk(e->block.exprs);
          for (auto& c : e->catches) walk(c.exprs);
          break;
        }
        default:
          break;
      }
    }
  }

  // Prepends: fuel -= cost; if (fuel < 0) unreachable.
  void charge(wabt::ExprList& exprs, std::uint64_t cost) {
    wabt::ExprList check;
    check.push_back(std::make_unique<wabt::GlobalGetExpr>(var()));
    check.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(cost)));
    check.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    check.push_back(std::make_unique<wabt::GlobalSetExpr>(var()));
    check.push_back(std::make_unique<wabt::GlobalGetExpr>(var()));
    check.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    check.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    auto trap = std::make_unique<wabt::IfExpr>();
    trap->true_.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
    check.push_back(std::move(trap));
    exprs.splice(exprs.begin(), check);
  }

  wabt::Var var() const { return wabt::Var(fuel_, wabt::Location()); }

  wabt::Index fuel_;
};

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

// Charges each bulk memory and table instruction one unit per byte or element before it runs:
// the length on top of the stack is kept in a scratch local, taken from the counter, and put back,
// so that a length the fuel cannot pay traps with nothing done. A fill or copy is one instruction
// to the guest but up to the whole memory to the host.
class BulkMetering {
 public:
  BulkMetering(wabt::Func& func, wabt::Index fuel_global) : func_(func), fuel_(fuel_global) {}

  void instrument(wabt::ExprList& exprs) {
    for (auto it = exprs.begin(); it != exprs.end(); ++it) {
      switch (it->type()) {
        case wabt::ExprType::Block:
          instrument(wabt::cast<wabt::BlockExpr>(&*it)->block.exprs);
          break;
        case wabt::ExprType::Loop:
          instrument(wabt::cast<wabt::LoopExpr>(&*it)->block.exprs);
          break;
        case wabt::ExprType::If: {
          auto* e = wabt::cast<wabt::IfExpr>(&*it);
          instrument(e->true_.exprs);
          instrument(e->false_);
          break;
        }
        case wabt::ExprType::Try: {
          auto* e = wabt::cast<wabt::TryExpr>(&*it);
          instrument(e->block.exprs);
          for (auto& c : e->catches) instrument(c.exprs);
          break;
        }
        default:
          if (is_bulk(it->type())) {
            wabt::ExprList charge = charge_length();
            exprs.splice(it, charge);
          }
          break;
      }
    }
  }

 private:
  wabt::ExprList charge_length() {
    const wabt::Var length = scratch();
    const wabt::Var fuel(fuel_, wabt::Location());
    wabt::ExprList out;
    out.push_back(std::make_unique<wabt::LocalSetExpr>(length));
    out.push_back(std::make_unique<wabt::GlobalGetExpr>(fuel));
    out.push_back(std::make_unique<wabt::LocalGetExpr>(length));
    out.push_back(std::make_unique<wabt::ConvertExpr>(wabt::Opcode::I64ExtendI32U));
    out.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    out.push_back(std::make_unique<wabt::GlobalSetExpr>(fuel));
    out.push_back(std::make_unique<wabt::GlobalGetExpr>(fuel));
    out.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    out.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    auto trap = std::make_unique<wabt::IfExpr>();
    trap->true_.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
    out.push_back(std::move(trap));
    out.push_back(std::make_unique<wabt::LocalGetExpr>(length));
    return out;
  }

  // One i32 local past the function's own, added at its first bulk instruction.
  wabt::Var scratch() {
    if (!scratch_) {
      scratch_ = func_.GetNumParamsAndLocals();
      func_.local_types.AppendDecl(wabt::Type::I32, 1);
    }
    return wabt::Var(*scratch_, wabt::Location());
  }

  wabt::Func& func_;
  wabt::Index fuel_;
  std::optional<wabt::Index> scratch_;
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
    Metering metering(fuel);
    for (std::size_t i = module.num_func_imports; i < module.funcs.size(); ++i) {
      wabt::Func& func = *module.funcs[i];
      metering.instrument(func.exprs);
      BulkMetering(func, fuel).instrument(func.exprs);
    }
  }

  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write)))
    return fail("cannot write the prepared module");
  const auto& out = stream.output_buffer().data;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace brenvik::server_mods::wasm
