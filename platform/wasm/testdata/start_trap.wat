;; Its start function traps, so instantiation fails with the trap.
(module
  (memory 1)
  (func $start (i32.store (i32.const 0) (i32.div_u (i32.const 1) (i32.const 0))))
  (start $start))
