;; Three pages of initial memory, growable to eight.
(module
  (memory (export "memory") 3 8)
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
  (func (export "size") (result i32) (memory.size)))
