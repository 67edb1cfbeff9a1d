# calcDistances on a 4000 x 500 matrix against R's dist() and against the
# BLAS shortcut |x|^2 + |y|^2 - 2 x.y, in one run, after checking that the
# fast path gives exactly the plain path's bits. Run with `make bench`.
library(Varnok)

onPath <- function(x, path) .Call("calcDistancesOnPath", x, path, PACKAGE = "Varnok")$distMat
distances <- function(x) .Call("calcDistances", x, PACKAGE = "Varnok")$distMat

# Plain R: all pairs advance one column at a time, each square added to the
# running sum, as the library adds them.
plainR <- function(x) {
  s <- matrix(0, nrow(x), nrow(x))
  for (l in seq_len(ncol(x))) {
    diff <- outer(x[, l], x[, l], "-")
    s <- diff * diff + s
  }
  s[lower.tri(s)] <- 0
  s
}

blasTrick <- function(x) {
  sq <- rowSums(x^2)
  d <- outer(sq, sq, "+") - 2 * tcrossprod(x)
  d[lower.tri(d)] <- 0
  d
}

# Median of three timings of a call of `f`.
median3 <- function(f) median(replicate(3, system.time(f())[["elapsed"]]))

n <- 4000
p <- 500
set.seed(1)
x <- matrix(rnorm(n * p), n, p)
pairColumns <- n * (n + 1) / 2 * p

# --- exactness before timing -------------------------------------------------
fast <- distances(x)
stopifnot(identical(fast, onPath(x, 0)))                        # plain C++ path
stopifnot(identical(fast, onPath(x, 1)))                        # SSE2 (or the best here)
small <- x[1:300, ]
stopifnot(identical(distances(small), plainR(small)))
blas <- blasTrick(x)
upper <- upper.tri(fast, diag = TRUE)
cat(sprintf("exact: every path gives the plain path's bits (%d x %d)\n", n, p))
cat(sprintf("BLAS shortcut: %.1f %% of the %d upper entries differ, most negative diagonal %.3g\n\n",
            100 * mean(blas[upper] != fast[upper]), sum(upper), min(diag(blas))))
rm(fast, blas, upper)

# --- timings (same run, so compare the ratios) ---------------------------------
tDist <- system.time(dist(x))[["elapsed"]]
tBlas <- median3(function() blasTrick(x))
tPath <- vapply(c(best = -1, sse2 = 1, portable = 0), function(path) median3(function() onPath(x, path)), 0)
x1 <- x[, 1, drop = FALSE]
tAlloc <- median3(function() distances(x1))  # the n x n result alone (p = 1)

row <- function(label, seconds) {
  cat(sprintf("%-34s %7.3f s  %6.1fx dist()  %6.2f G pair-columns/s\n",
              label, seconds, tDist / seconds, pairColumns / seconds / 1e9))
}
row("dist()", tDist)
row("BLAS shortcut (inexact)", tBlas)
row("calcDistances, best path", tPath[["best"]])
row("calcDistancesOnPath, SSE2", tPath[["sse2"]])
row("calcDistancesOnPath, plain C++", tPath[["portable"]])
cat(sprintf("%-34s %7.3f s  (allocating and first writing the %.0f MB result)\n",
            "calcDistances, p = 1", tAlloc, n * n * 8 / 2^20))

# --- against the processor's add throughput ----------------------------------
# Every pair-column is one subtraction and one addition on the floating-point
# add units (the multiply runs elsewhere). With two add units and four doubles
# per AVX2 register that is 4 pair-columns per cycle at best.
clock <- tryCatch({
  src <- file.path(tempdir(), "clock.c")   # built away from the source tree
  file.copy(file.path("bench", "clock.c"), src, overwrite = TRUE)
  system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(src)), stdout = FALSE, stderr = FALSE)
  dyn.load(sub("\\.c$", .Platform$dynlib.ext, src))
  count <- 500000000L
  seconds <- system.time(.C("dependentAdds", 0, count))[["elapsed"]]
  3 * count / seconds   # 3 cycles per dependent addition
}, error = function(e) NA_real_)
if (is.finite(clock)) {
  peak <- 4 * clock
  kernel <- tPath[["best"]] - tAlloc
  cat(sprintf("\nclock from a dependent-add chain (3-cycle latency): %.2f GHz; add-unit peak %.1f G pair-columns/s\n",
              clock / 1e9, peak / 1e9))
  cat(sprintf("best path: %.0f %% of that peak overall, %.0f %% without the result's first write\n",
              100 * pairColumns / tPath[["best"]] / peak, 100 * pairColumns / kernel / peak))
}
