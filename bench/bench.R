# Times the three entry points on simulated case-control data, at two sizes
# each, after checking that independent paths agree. Run with `make bench`.
library(Varnok)

simulate <- function(n, p, seed) {
  set.seed(seed)
  geno <- matrix(as.double(rbinom(n * p, 2, 0.3)), n, p)
  geno[sample(length(geno), length(geno) %/% 100)] <- 3   # 1% missing
  list(geno = geno, status = as.double(rbinom(n, 1, 0.5)))
}

search <- function(d, maxOrder, anchorSnp = 0L) {
  .Call("mdr", d$geno, maxOrder, d$status, 1L, 0L, NULL, 10L, NULL, anchorSnp, PACKAGE = "Varnok")
}

ensemble <- function(test, train, order, top) {
  .Call("mdrEnsemble", test$geno, order, test$status, 1L, top, train$status, train$geno,
        PACKAGE = "Varnok")
}

# --- agreement before timing ------------------------------------------------
d <- simulate(300, 12, 1)
found <- search(d, 3L)
for (order in 1:3) {
  combos <- t(combn(ncol(d$geno), order)) - 1
  scores <- ensemble(d, d, order, combos)[[paste0("eval", c("One", "Two", "Three")[order])]]
  searched <- found[[paste0("eval", c("One", "Two", "Three")[order])]][seq_len(nrow(combos)), ]
  stopifnot(identical(scores, searched))
}
x <- d$geno[1:50, ]
plain <- outer(1:50, 1:50, Vectorize(function(i, k) if (i <= k) sum((x[i, ] - x[k, ])^2) else 0))
stopifnot(identical(.Call("calcDistances", x, PACKAGE = "Varnok")$distMat, plain))
cat("mdr, mdrEnsemble and calcDistances agree with their independent paths\n\n")

# --- timings ------------------------------------------------------------------
timed <- function(label, units, expr) {
  seconds <- system.time(expr)[["elapsed"]]
  cat(sprintf("%-50s %9.2f s %14.0f %s/s\n", label, seconds, units / seconds, names(units)))
}

n <- 1000
for (case in list(c(1, 5000), c(1, 20000), c(2, 200), c(2, 400), c(3, 50), c(3, 80),
                  c(4, 20), c(4, 30))) {
  order <- case[1]; p <- case[2]
  d <- simulate(n, p, p)
  timed(sprintf("mdr, order %d, N = %d, P = %d", order, n, p),
        c(combinations = sum(choose(p, seq_len(order)))), search(d, as.integer(order)))
}

train <- simulate(n, 200, 2); test <- simulate(n, 200, 3)
for (m in c(2000, 10000)) {
  set.seed(m)
  top <- t(replicate(m, sort(sample(0:199, 2))))
  timed(sprintf("mdrEnsemble, order 2, N = %d + %d, m = %d", n, n, m),
        c(combinations = m), ensemble(test, train, 2L, top))
}

for (rows in c(1000, 3000)) {
  x <- simulate(rows, 200, rows)$geno
  timed(sprintf("calcDistances, n = %d, p = 200", rows),
        c(pairs = rows * (rows + 1) / 2), .Call("calcDistances", x, PACKAGE = "Varnok"))
}
