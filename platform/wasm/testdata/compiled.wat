;; Translated at build time and run both ways by the tests: every way out of compiled code
;; (traps, fuel, call depth, memory growth) against the interpreter's.
(module
  (type $unary (func (param i32) (result i32)))
  (type $binary (func (param i32 i32) (result i32)))
  (memory (export "memory") 1 4)
  (global $counter (mut i64) (i64.const 5))
  (table 4 funcref)
  (elem (i32.const 0) $double $triple $add)
  (data (i32.const 16) "compiled")
  (data $passive "passive bytes")

  (func $double (type $unary) (i32.mul (local.get 0) (i32.const 2)))
  (func $triple (type $unary) (i32.mul (local.get 0) (i32.const 3)))
  (func $add (type $binary) (i32.add (local.get 0) (local.get 1)))

  ;; Loads and stores at an address: the last in-bounds byte works, one past it traps.
  (func (export "load32") (param i32) (result i32) (i32.load offset=4 (local.get 0)))
  (func (export "load8s") (param i32) (result i64) (i64.load8_s (local.get 0)))
  (func (export "load16s") (param i32) (result i64) (i64.load16_s (local.get 0)))
  (func (export "load32s") (param i32) (result i64) (i64.load32_s (local.get 0)))
  (func (export "load64") (param i32) (result i64) (i64.load (local.get 0)))
  (func (export "store16") (param i32 i32) (i32.store16 (local.get 0) (local.get 1)))
  (func (export "store64") (param i32 i64) (i64.store offset=8 (local.get 0) (local.get 1)))
  (func (export "unreachable") (param i32) (result i32)
    (if (local.get 0) (then unreachable))
    (i32.const 7))
  (func (export "div_s") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
  (func (export "rem_u64") (param i64 i64) (result i64) (i64.rem_u (local.get 0) (local.get 1)))
  (func (export "trunc") (param i64) (result i32)
    (i32.trunc_f64_s (f64.reinterpret_i64 (local.get 0))))
  ;; call_indirect through the table: 0 and 1 are unary, 2 is binary, 3 is empty, 4 is past it.
  (func (export "indirect") (param i32 i32) (result i32)
    (call_indirect (type $unary) (local.get 1) (local.get 0)))
  ;; Recursion n deep: call stack exhausted past the limit.
  (func $deep (export "deep") (param i32) (result i32)
    (if (result i32) (i32.eqz (local.get 0))
      (then (i32.const 0))
      (else (i32.add (i32.const 1) (call $deep (i32.sub (local.get 0) (i32.const 1)))))))
  ;; Sums 0..n-1 in a loop, with the global as a running count of rounds.
  (func (export "sum") (param i32) (result i64) (local $i i32) (local $s i64)
    (block $done
      (loop $l
        (br_if $done (i32.ge_u (local.get $i) (local.get 0)))
        (local.set $s (i64.add (local.get $s) (i64.extend_i32_u (local.get $i))))
        (global.set $counter (i64.add (global.get $counter) (i64.const 1)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $l)))
    (i64.add (local.get $s) (global.get $counter)))
  ;; Grows by n pages, fills the new part and copies the passive segment and the active data
  ;; behind it; gives the old page count (or -1) plus the bytes summed over the first page.
  (func (export "grow") (param i32) (result i32) (local $old i32) (local $k i32) (local $sum i32)
    (local.set $old (memory.grow (local.get 0)))
    (if (i32.ge_s (local.get $old) (i32.const 0))
      (then
        (memory.fill (i32.mul (local.get $old) (i32.const 65536)) (i32.const 0xAB)
                     (i32.mul (local.get 0) (i32.const 65536)))
        (memory.init $passive (i32.const 100) (i32.const 2) (i32.const 8))
        (memory.copy (i32.const 200) (i32.const 16) (i32.const 8))))
    (block $done
      (loop $l
        (br_if $done (i32.eq (local.get $k) (i32.const 65536)))
        (local.set $sum (i32.add (local.get $sum) (i32.load8_u (local.get $k))))
        (local.set $k (i32.add (local.get $k) (i32.const 1)))
        (br $l)))
    (i32.add (local.get $old) (local.get $sum)))
  ;; memory.init past the segment, after it was dropped, and memory.copy past the end.
  (func (export "bulk_out") (param i32) (result i32)
    (if (i32.eq (local.get 0) (i32.const 0))
      (then (memory.init $passive (i32.const 0) (i32.const 10) (i32.const 4))))
    (if (i32.eq (local.get 0) (i32.const 1))
      (then (data.drop $passive) (memory.init $passive (i32.const 0) (i32.const 0) (i32.const 1))))
    (if (i32.eq (local.get 0) (i32.const 2))
      (then (memory.copy (i32.const 65530) (i32.const 0) (i32.const 7))))
    (memory.size))
  ;; br_table with values carried out of nested blocks, and select.
  (func (export "switch") (param i32) (result i32)
    (block $b2 (result i32)
      (block $b1 (result i32)
        (block $b0 (result i32)
          (i32.const 100) (i32.const 10) (local.get 0)
          (br_table $b0 $b1 $b2))
        (drop) (i32.const 1) (return))
      (i32.add (i32.const 20)))
    (select (i32.const 1000) (local.get 0) (i32.const 2) (i32.gt_u (local.get 0)))
    (i32.add))
  ;; 64-bit arithmetic that does not trap.
  (func (export "mix") (param i64 i64) (result i64)
    (i64.xor (i64.rotl (local.get 0) (local.get 1))
             (i64.mul (i64.clz (local.get 1)) (i64.shr_s (local.get 0) (i64.const 3))))))
