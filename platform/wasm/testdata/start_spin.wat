;; Its start function never ends, so only a fuel limit ends instantiation.
(module
  (func $start (loop $l (br $l)))
  (start $start))
