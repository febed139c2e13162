;; A plugin whose process never ends: only the runtime's fuel stops it.
(module
  (memory (export "memory") 1)
  (func (export "allocate") (param i32) (result i64)
    (i64.or (i64.const 8) (i64.shl (i64.extend_i32_u (local.get 0)) (i64.const 32))))
  (func (export "deallocate") (param i64))
  (func (export "process") (param i64) (result i64)
    (loop $l (br $l))
    (i64.const 0)))
