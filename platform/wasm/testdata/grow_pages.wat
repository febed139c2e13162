;; One page of memory, grown one page at a time as an allocator grows it.
(module
  (memory (export "memory") 1)
  ;; Grows the memory by one page `n` times; before it writes 7 into the last byte of each new
  ;; page, that byte must read 0. Gives the page count, or -1 when a grow failed or a new byte
  ;; was not 0.
  (func (export "grow_each") (param $n i32) (result i32) (local $i i32) (local $last i32)
    (block $fail
      (loop $next
        (br_if $fail (i32.lt_s (memory.grow (i32.const 1)) (i32.const 0)))
        (local.set $last (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 1)))
        (br_if $fail (i32.load8_u (local.get $last)))
        (i32.store8 (local.get $last) (i32.const 7))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $next (i32.lt_u (local.get $i) (local.get $n))))
      (return (memory.size)))
    (i32.const -1))
  (func (export "load") (param i32) (result i32) (i32.load8_u (local.get 0))))
