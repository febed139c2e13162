;; Work without end, and bounded work of a chosen size, for the fuel limit.
(module
  ;; A loop that never ends.
  (func (export "spin")
    (loop $l (br $l)))
  ;; Counts down from n in a loop; gives the number of rounds.
  (func (export "count") (param $n i32) (result i32)
    (local $rounds i32)
    (block $done
      (loop $l
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (local.set $rounds (i32.add (local.get $rounds) (i32.const 1)))
        (br $l)))
    (local.get $rounds))
  ;; 2^n - 1 calls and no loop: runaway work through calls alone.
  (func $fan (export "fan") (param $n i32)
    (if (local.get $n)
      (then
        (call $fan (i32.sub (local.get $n) (i32.const 1)))
        (call $fan (i32.sub (local.get $n) (i32.const 1)))))))
