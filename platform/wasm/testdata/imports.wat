;; Imports a host function: the public API must refuse it.
(module
  (import "env" "log" (func $log (param i32)))
  (func (export "run") (call $log (i32.const 1))))
