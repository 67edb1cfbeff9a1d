# Hostile arguments drawn at random, and a driver that feeds them to a
# function in bulk and reports every call that ends other than in a result or
# an R error with a message, or that changes one of its arguments.

# Values of every R type and shape that a numeric argument must refuse or
# survive: no data, one element, the wrong type, non-finite numbers, wrong
# dimensions, and arrays that look like matrices without being ones.
oddValues <- local({
  e <- new.env(parent = emptyenv())
  assign("geno", matrix(0, 2, 2), envir = e)
  list(NULL, list(), list(1, "a"), "1", character(0), c("a", "b"), NA_character_,
       factor("a"), factor(c("0", "1", "2")), NA, TRUE, FALSE, logical(0), c(TRUE, NA),
       1 + 2i, complex(0), as.raw(2), raw(0), identity, sum, e, quote(x), expression(1),
       data.frame(a = 1:2, b = c(0, 1)), NA_real_, NaN, Inf, -Inf, 0, 1, 2.7, -2.7,
       3e9, -3e9, 1e300, NA_integer_, 0L, 1L, -1L, c(1, 2), integer(0), numeric(0),
       matrix(1), matrix(NA), matrix(numeric(0), 0, 0), matrix(numeric(0), 0, 3),
       matrix(numeric(0), 3, 0), array(1:8, c(2, 2, 2)), array(0, c(2, 1, 1)),
       structure(list(1, 2, 3, 4), dim = c(2L, 2L)), matrix(letters[1:4], 2),
       matrix(c(1 + 1i, 2i), 1), matrix(as.raw(0:5), 2), matrix(c(TRUE, NA, FALSE, TRUE), 2),
       matrix(NaN, 2, 2), matrix(Inf, 1, 3), matrix(-1, 2, 1))
})

oneOf <- function(values) values[[sample.int(length(values), 1)]]

# Mostly one of the `usual` values, now and then one of the `unusual` ones:
# by default four times in five; a function of many arguments draws the
# unusual less often (see rDraw()), so that its calls still succeed often.
fuzzDraws <- new.env()
fuzzDraws$usual <- 0.8
usually <- function(usual, unusual) oneOf(if (runif(1) < fuzzDraws$usual) usual else unusual)

# Numeric storage as R coerces it: integer, logical, complex and raw
# matrices must give the results of their values as doubles.
withStorage <- function(x) {
  mode <- sample(c("double", "double", "integer", "logical", "complex", "raw"), 1)
  if (mode == "raw") x[!is.finite(x) | x < 0 | x > 255] <- 0
  suppressWarnings(storage.mode(x) <- mode)
  x
}

# Genotype codes: half of the matrices hold only genotypes and missing codes,
# the others also codes that the kernels refuse or leave out.
usualCodes <- c(0, 1, 2, 3)
oddCodes <- c(0, 1, 2, 3, NA, NaN, Inf, -Inf, -1, -0.5, 2.9, 1e300, -1e300)

# A small matrix of genotype codes (possibly without rows or columns).
genoValue <- function(rows = sample(0:8, 1), cols = sample(0:6, 1), odd = 0.5) {
  codes <- if (runif(1) < odd) oddCodes else usualCodes
  x <- matrix(sample(codes, rows * cols, replace = TRUE), rows, cols)
  if (runif(1) < 0.1) dimnames(x) <- list(NULL, sprintf("snp%d", seq_len(cols)))
  withStorage(x)
}

# A status vector for `n` individuals, or of a length that does not suit them.
statusValue <- function(n) {
  len <- oneOf(list(n, n, n, n, 0L, 1L, n + 1L, max(n - 1L, 0L)))
  values <- if (runif(1) < 0.5) c(0, 1) else c(0, 1, 2, NA, NaN, -1, Inf, 0.5)
  withStorage(values[sample.int(length(values), len, replace = TRUE)])
}

# Integer settings: ordinary, negative, NA (-2147483648 after conversion),
# and values that do not fit 32 bits. `huge` adds the largest integer where a
# call refuses it before allocating anything in proportion to it.
countValue <- function(ordinary = 0:5, huge = TRUE, odd = 0.25) {
  if (runif(1) >= odd) return(oneOf(as.list(ordinary)))
  values <- list(-1L, -2L, -5L, -2147483647L, NA_integer_, NA_real_, NaN, Inf, -3e9, 2.9,
                 -0.5, TRUE, 1 + 0i, as.raw(1))
  if (huge) values <- c(values, list(2147483647L, 3e9))
  oneOf(values)
}

# The tie rule of a scan: one of its three names, now and then anything else.
tiesValue <- function() {
  usually(list("default", "high", "low"), list("HIGH", "", NA_character_, c("high", "low"), 1L, NULL))
}

# Plausible arguments with, in half of the calls, one or two of them
# replaced by anything at all.
spoiled <- function(args) {
  if (runif(1) < 0.5) {
    for (i in sample.int(length(args), min(length(args), sample(1:2, 1, prob = c(3, 1))))) {
      args[i] <- list(oneOf(oddValues))
    }
  }
  args
}

# Changes a structured value a little, as a caller might corrupt it: a list
# loses an entry or has one replaced or changed in turn; a vector loses or
# gains elements or has one replaced by an extreme or missing value.
mutated <- function(x) {
  if (is.data.frame(x)) x <- unclass(x)
  if (is.list(x) && length(x) > 0) {
    i <- sample.int(length(x), 1)
    switch(sample(3, 1), x[-i], { x[i] <- list(oneOf(oddValues)); x }, { x[i] <- list(mutated(x[[i]])); x })
  } else if (is.raw(x) && length(x) > 0) {
    switch(sample(3, 1), x[-length(x)], c(x, as.raw(0:7)),
           { x[sample.int(length(x), 1)] <- as.raw(sample(0:255, 1)); x })
  } else if (is.numeric(x) && length(x) > 0) {
    extreme <- oneOf(list(-1, 1, -2147483647, 2147483647, 1e6, 0.5, NA, NaN, Inf, -Inf))
    switch(sample(3, 1), x[-1], c(x, x[1]), { x[sample.int(length(x), 1)] <- x[1] + extreme; x })
  } else {
    oneOf(oddValues)
  }
}

# What an argument looks like, to tell that a call left it alone. An
# environment counts by its contents.
fingerprint <- function(x) {
  if (is.environment(x)) x <- as.list(x, all.names = TRUE, sorted = TRUE)
  serialize(x, NULL)
}

# Calls `f` on each argument list that `draw()` returns, `calls` times, with
# the console echo of failures kept off the console. Returns the problems
# found ("call <i>: <what>") and how many calls returned and failed.
fuzz <- function(f, draw, calls, valid = function(value) TRUE) {
  problems <- character(0)
  messages <- character(0)
  returned <- 0L
  echo <- file(tempfile(), open = "w")
  sink(echo, type = "message")
  on.exit({
    sink(type = "message")
    close(echo)
  })
  for (i in seq_len(calls)) {
    args <- draw()
    before <- lapply(args, fingerprint)
    outcome <- tryCatch(
      withCallingHandlers(list(value = do.call(f, args, quote = TRUE)),
                          warning = function(w) invokeRestart("muffleWarning")),
      error = function(e) list(error = conditionMessage(e)))
    what <- if (!is.null(outcome$error)) {
      msg <- outcome$error
      messages <- c(messages, msg)
      if (!is.character(msg) || length(msg) != 1 || is.na(msg) || !nzchar(msg)) "an error without a message"
    } else {
      returned <- returned + 1L
      if (!isTRUE(valid(outcome$value))) "an invalid result"
    }
    if (!identical(lapply(args, fingerprint), before)) what <- c(what, "a changed argument")
    if (length(what)) {
      problems <- c(problems, sprintf("call %d: %s; arguments %s", i, paste(what, collapse = ", "),
                                      substr(paste(deparse(args), collapse = " "), 1, 300)))
    }
  }
  list(problems = problems, returned = returned, failed = calls - returned,
       messages = unique(messages))
}

# A named list with distinct, non-empty names: what every .Call entry point returns.
isResultList <- function(x) {
  is.list(x) && !is.null(names(x)) && all(nzchar(names(x))) && !anyDuplicated(names(x))
}

# Fuzzing found nothing, and both outcomes were reached often, so the
# arguments got past the conversions into the computation. (The shortened
# runs under valgrind are too short to judge how often.)
expect_fuzz_clean <- function(result, label) {
  expect_identical(head(result$problems, 5), character(0), label = label)
  calls <- result$returned + result$failed
  if (calls < 500) return(invisible())
  expect_gt(result$returned, calls / 20, label = paste(label, "calls that returned"))
  expect_gt(result$failed, calls / 20, label = paste(label, "calls that failed"))
}

# ---------------------------------------------------------------------------
# The .Call entry points

# Fewer calls where each is many times slower (make valgrind sets it).
fuzzCalls <- function(calls) {
  scale <- as.numeric(Sys.getenv("VARNOK_TEST_FUZZ_SCALE", "1"))
  max(20L, as.integer(calls * scale))
}

callNative <- function(name) function(...) .Call(name, ..., PACKAGE = "Varnok")

# The nine arguments of `mdr`; arguments 6 and 8 are never read, so anything
# goes there.
mdrArgs <- function() {
  geno <- genoValue()
  list(geno, countValue(0:5), statusValue(nrow(geno)), countValue(-1:3),
       countValue(c(0L, 0L, 0L, 1L, 2L)), oneOf(oddValues),
       countValue(c(1:5, 0L, -1L), huge = FALSE), oneOf(oddValues),
       countValue(c(0L, 0L, 0:6)))
}

test_that("mdr survives hostile arguments", {
  set.seed(20261222)
  expect_fuzz_clean(fuzz(callNative("mdr"), function() spoiled(mdrArgs()), fuzzCalls(3000), isResultList),
                    "mdr")
})

test_that("mdr on a chosen path survives hostile arguments", {
  skip_if_not(is.loaded("mdrOnPath", PACKAGE = "Varnok"), "no path entry in this build")
  set.seed(20261227)
  # -2 the kernels, -1 automatic, 0 to 2 the engine's CPU paths.
  onPath <- function() spoiled(c(list(countValue(-2:2)), mdrArgs()))
  expect_fuzz_clean(fuzz(callNative("mdrOnPath"), onPath, fuzzCalls(3000), isResultList), "mdrOnPath")
  isFlag <- function(x) is.logical(x) && length(x) == 1 && !is.na(x)
  expect_fuzz_clean(fuzz(callNative("mdrEngineAccepts"), function() spoiled(mdrArgs()), fuzzCalls(1000),
                         isFlag), "mdrEngineAccepts")
})

test_that("mdrEnsemble survives hostile arguments", {
  set.seed(20261223)
  draw <- function() {
    train <- genoValue()
    test <- if (runif(1) < 0.7) genoValue(cols = ncol(train)) else genoValue()
    combinations <- sample(0:6, 1)
    top <- matrix(sample(c(0:6, 0:6, -1, NA, NaN, Inf, 2.5, 1e10), combinations * 4, replace = TRUE),
                  combinations, 4)[, seq_len(sample(0:4, 1)), drop = FALSE]
    spoiled(list(test, countValue(0:5), statusValue(nrow(test)), countValue(-1:3),
                 withStorage(top), statusValue(nrow(train)), train))
  }
  expect_fuzz_clean(fuzz(callNative("mdrEnsemble"), draw, fuzzCalls(3000), isResultList), "mdrEnsemble")
})

test_that("calcDistances survives hostile arguments", {
  set.seed(20261224)
  values <- c(0, 1, -1, 0.5, 1e300, -1e300, 1e-300, NA, NaN, Inf, -Inf)
  # Mostly small, now and then past the edges of the blocks the fast paths
  # work in.
  matrixValue <- function() {
    rows <- usually(as.list(0:20), as.list(21:70)); cols <- usually(as.list(0:6), as.list(7:40))
    withStorage(matrix(sample(values, rows * cols, replace = TRUE), rows, cols))
  }
  draw <- function() spoiled(list(matrixValue()))
  expect_fuzz_clean(fuzz(callNative("calcDistances"), draw, fuzzCalls(3000), isResultList),
                    "calcDistances")
  skip_if_not(is.loaded("calcDistancesOnPath", PACKAGE = "Varnok"), "no CPU-path entry in this build")
  onPath <- function() spoiled(list(matrixValue(), countValue(c(-1L, cpuPaths))))
  expect_fuzz_clean(fuzz(callNative("calcDistancesOnPath"), onPath, fuzzCalls(3000), isResultList),
                    "calcDistancesOnPath")
})

# The scan entry points, when the library has them.
test_that("mdrPack and mdrScan survive hostile arguments and corrupted packed genotypes", {
  skip_if_not(is.loaded("mdrScan", PACKAGE = "Varnok"), "no scan entry points in this build")
  set.seed(20261225)
  packDraw <- function() {
    geno <- genoValue()
    spoiled(list(geno, statusValue(nrow(geno))))
  }
  expect_fuzz_clean(fuzz(callNative("mdrPack"), packDraw, fuzzCalls(3000), isResultList), "mdrPack")

  # Ranks of combinations: whole numbers, +Inf for "to the end", and values
  # that are no rank.
  rankValue <- function() {
    if (runif(1) < 0.85) return(oneOf(list(0, 0, 1, 2, 5, Inf, Inf)))
    oneOf(list(-1, 0.5, NA, NaN, -Inf, 2^53, 1e19, 3L, TRUE))
  }
  scanDraw <- function() {
    geno <- genoValue(odd = 0.1)
    status <- sample(c(0, 1, 0, 1, 2, NA), nrow(geno), replace = TRUE)
    packed <- tryCatch(mdrPack(geno, status), error = function(e) NULL)
    if (runif(1) < 0.2) packed <- mutated(packed)
    threshold <- oneOf(list(1, 1, 0, 2, 0.5, -1, NA, NaN, Inf, 1e300, 2L))
    spoiled(list(packed, countValue(1:4, odd = 0.1), threshold, tiesValue(), countValue(1:5, odd = 0.1),
                 rankValue(), rankValue(), countValue(c(-1L, -1L, -1L, 0:6), odd = 0.1),
                 countValue(c(1L, 1L, 1L, 2L, 3L, 8L), odd = 0.1),
                 countValue(c(-1L, 0:3), odd = 0.1)))
  }
  expect_fuzz_clean(fuzz(callNative("mdrScan"), scanDraw, fuzzCalls(3000), isResultList), "mdrScan")
})

test_that("the weighted scan and the filters survive hostile arguments and corrupted packed genotypes", {
  skip_if_not(is.loaded("mdrScanWeighted", PACKAGE = "Varnok"), "no weighted scan in this build")
  set.seed(20270102)
  packedValue <- function(statuses = c(0, 1, 0, 1, 2, NA)) {
    geno <- genoValue(odd = 0.1)
    packed <- tryCatch(mdrPack(geno, sample(statuses, nrow(geno), replace = TRUE)), error = function(e) NULL)
    if (runif(1) < 0.2) mutated(packed) else packed
  }
  # Whole-number weights, one per packed individual, or what is none.
  weightsValue <- function(packed) {
    n <- if (is.list(packed) && is.numeric(packed$individuals)) packed$individuals[1] else 3
    n <- if (is.finite(n) && n >= 0 && n < 100) n else 3
    usually(list(as.double(sample(-5:5, n, replace = TRUE)), rep(0, n)),
            list(rep(0.5, n), rep(1e300, n), c(NA, rep(1, max(n - 1, 0))), numeric(0), as.integer(rep(1, n))))
  }
  rankValue <- function() usually(list(0, 0, 1, 3, Inf, Inf), list(-1, 0.5, NA, NaN, 2^53, TRUE))
  weightedDraw <- function() {
    packed <- packedValue()
    spoiled(list(packed, countValue(1:4, odd = 0.1), weightsValue(packed), countValue(0:2, odd = 0.1),
                 usually(list(NA, TRUE, FALSE), list("x", NULL, c(TRUE, FALSE))), countValue(1:5, odd = 0.1),
                 rankValue(), rankValue(), countValue(c(-1L, -1L, 0:3), odd = 0.1),
                 countValue(c(1L, 1L, 2L, 3L), odd = 0.1), countValue(c(-1L, 0:3), odd = 0.1)))
  }
  expect_fuzz_clean(fuzz(callNative("mdrScanWeighted"), weightedDraw, fuzzCalls(2000), isResultList),
                    "mdrScanWeighted")
  labelsDraw <- function() {
    m <- sample(0:9, 1)
    spoiled(list(as.double(sample(-3:3, m, replace = TRUE)), as.double(sample(0:3, m, replace = TRUE)),
                 countValue(0:2, odd = 0.1), usually(list(NA, TRUE, FALSE), list("x", NULL)),
                 usually(list(FALSE, TRUE), list(NA, "x", NULL, c(TRUE, FALSE)))))
  }
  expect_fuzz_clean(fuzz(callNative("mdrWeightedLabels"), labelsDraw, fuzzCalls(1000), is.logical),
                    "mdrWeightedLabels")
  snpsValue <- function() usually(list(NULL, NULL, 1L, 1:2, c(2L, 1L)), list(0L, 99L, NA_integer_, 1.5, "a"))
  reliefDraw <- function() {
    spoiled(list(packedValue(c(0, 1, 0, 1, 2)), snpsValue(),
                 usually(list("multisurf", "surf", "surfstar", "relieff"), list("turf", NA_character_, 1, NULL)),
                 countValue(1:4, odd = 0.1), countValue(c(1L, 1L, 2L, 3L), odd = 0.1),
                 countValue(c(-1L, 0:3), odd = 0.1),
                 usually(list(Inf, Inf, 1e9, 1e3), list(NA_real_, -1, "x", NULL, c(1, 2)))))
  }
  expect_fuzz_clean(fuzz(callNative("mdrReliefScores"), reliefDraw, fuzzCalls(2000), isResultList),
                    "mdrReliefScores")
  distanceDraw <- function() {
    spoiled(list(packedValue(), snpsValue(), countValue(c(1L, 1L, 2L, 3L), odd = 0.1),
                 countValue(c(-1L, 0:3), odd = 0.1)))
  }
  expect_fuzz_clean(fuzz(callNative("mdrReliefDistances"), distanceDraw, fuzzCalls(2000), isResultList),
                    "mdrReliefDistances")
})

# Case masks of the packed bits: whole masks of random bytes (padding bits
# included), or raw vectors of the wrong length, or no raw vector at all.
maskValue <- function(packed) {
  sizes <- if (is.list(packed)) packed$classSizes
  bytes <- if (is.integer(sizes) && length(sizes) == 3 && !anyNA(sizes))
    8 * sum(ceiling(pmax(sizes, 0) / 64)) else 8
  usually(list(as.raw(sample(0:255, bytes * sample(0:4, 1), replace = TRUE))),
          list(as.raw(sample(0:255, bytes + 3, replace = TRUE)), raw(0), 1:8, NULL))
}

test_that("the entropy entry points survive hostile arguments and corrupted packed genotypes", {
  skip_if_not(is.loaded("mdrEntropyScan", PACKAGE = "Varnok"), "no entropy scan in this build")
  set.seed(20270103)
  packedValue <- function() {
    geno <- genoValue(odd = 0.1)
    status <- sample(c(0, 1, 0, 1, 0, 1, 2), nrow(geno), replace = TRUE)
    packed <- tryCatch(mdrPack(geno, status), error = function(e) NULL)
    if (runif(1) < 0.2) mutated(packed) else packed
  }
  pathValue <- function() countValue(c(-1L, 0:3), odd = 0.1)
  scanDraw <- function() {
    packed <- packedValue()
    spoiled(list(packed, maskValue(packed), pathValue(), countValue(c(1L, 1L, 2L, 3L), odd = 0.1)))
  }
  expect_fuzz_clean(fuzz(callNative("mdrEntropyScan"), scanDraw, fuzzCalls(2000), isResultList), "mdrEntropyScan")
  snpValue <- function() countValue(c(1L, 1L, 2L, 3L), odd = 0.1)
  tablesDraw <- function() {
    packed <- packedValue()
    spoiled(list(packed, snpValue(), snpValue(), maskValue(packed), pathValue()))
  }
  expect_fuzz_clean(fuzz(callNative("mdrEntropyTables"), tablesDraw, fuzzCalls(2000), isResultList),
                    "mdrEntropyTables")
})

test_that("mdrScanPermuted and the genotype code check survive hostile arguments", {
  skip_if_not(is.loaded("mdrScanPermuted", PACKAGE = "Varnok"), "no permuted scan in this build")
  set.seed(20261226)
  # Ranks as mdrScan takes them: whole numbers, +Inf, and values that are no rank.
  rankValue <- function() {
    if (runif(1) < 0.85) return(oneOf(list(0, 0, 1, 3, 7, Inf, Inf)))
    oneOf(list(-1, 0.5, NA, NaN, -Inf, 2^53, 1e19, 3L, TRUE))
  }
  permutedDraw <- function() {
    geno <- genoValue(odd = 0.1)
    status <- sample(c(0, 1, 0, 1, 2), nrow(geno), replace = TRUE)
    packed <- tryCatch(mdrPack(geno, status), error = function(e) NULL)
    if (runif(1) < 0.2) packed <- mutated(packed)
    threshold <- oneOf(list(1, 1, 0.5, 2, -1, NA, NaN, Inf, 2L))
    spoiled(list(packed, countValue(1:4, odd = 0.1), threshold, tiesValue(), maskValue(packed), rankValue(),
                 rankValue(),
                 countValue(c(1L, 1L, 2L, 3L), odd = 0.1), countValue(c(-1L, 0:3), odd = 0.1)))
  }
  isAccuracies <- function(x) is.double(x) && all(is.na(x) | (x >= 0 & x <= 1))
  expect_fuzz_clean(fuzz(callNative("mdrScanPermuted"), permutedDraw, fuzzCalls(3000), isAccuracies),
                    "mdrScanPermuted")
  codeDraw <- function() spoiled(list(genoValue()))
  isColumn <- function(x) is.double(x) && length(x) == 1 && x >= 0
  expect_fuzz_clean(fuzz(callNative("genoOtherCodeColumn"), codeDraw, fuzzCalls(3000), isColumn),
                    "genoOtherCodeColumn")
})

# ---------------------------------------------------------------------------
# The package's R functions

# Arguments for the R functions, by the name of the parameter; a parameter
# without an entry gets anything at all, or its default.
rArgument <- list(
  geno = function(n) {
    # The R functions take the codes 0, 1, 2 and NA only.
    cols <- sample(c(0, 1:5, 1:5, 1:5), 1)
    g <- if (runif(1) < 0.2) genoValue(rows = n) else
      matrix(sample(c(0, 1, 2, 0, 1, 2, NA), n * cols, replace = TRUE), n, cols)
    if (runif(1) < 0.5 && ncol(g)) colnames(g) <- sprintf("rs%d", seq_len(ncol(g)))
    if (runif(1) < 0.1) as.data.frame(g) else g
  },
  status = function(n) {
    if (runif(1) < 0.2) return(statusValue(n))
    s <- rep_len(c(0, 1), n)[sample.int(n)]
    oneOf(list(s, s, s == 1, factor(s), as.integer(s)))
  },
  order = function(n) usually(list(1, 2, 1:2, 1:3, 4L), list(0, 5, 2.5, NA, c(1, 1), numeric(0), 1:4)),
  top = function(n) usually(list(1, 3, 10), list(1e6, 0, -1, 2.5, NA, Inf, 3e9)),
  threshold = function(n) usually(list(NULL, 1, 0.5, 2), list(0, -1, NA, Inf, 1e-300)),
  ties = function(n) usually(list(c("default", "high", "low"), "default", "high", "low"),
                             list("middle", "", NA, 1, c("high", "low"))),
  anchor = function(n) usually(list(NULL, NULL, 1, 2L, "rs1"), list("rs9", 0, 7, NA, c(1, 2))),
  snps = function(n) usually(list(1, 1:2, 2:4, 1:4, "rs1", c("rs1", "rs3")), list(1:5, c(1, 1), 0, 7, NA, 1.5)),
  folds = function(n) usually(list(2, 3, 5), list(0, 1, -1, NA, 2.5, Inf, 1e6)),
  seed = function(n) usually(list(NULL, 1, 42L), list(NA, "a", -1, 2.5, c(1, 2))),
  n = function(n) usually(list(5, 10), list(0, -1, NA, 2.5, Inf, "10")),
  permutations = function(n) usually(list(0, 10, 99), list(-1, NA, 2.5, "10", 1e7)),
  statistic = function(n) usually(list("accuracy", "cv"), list("x", NA, 1)),
  chr = function(n) usually(list(NULL, NULL, 1, "1"), list(NA, "Z", list(1))),
  from = function(n) usually(list(NULL, NULL, 0, 150), list(NA, "a", 1:2, 1e12)),
  to = function(n) usually(list(NULL, NULL, 1e9, 250), list(NA, "a", -1)),
  # Individuals for readPlink(), a number of SNPs for mdrFilter(): 2 serves both.
  keep = function(n) usually(list(NULL, NULL, 1:3, c(TRUE, FALSE), 2, 2, 2, 2, 2, 2), list(0, NA, "nobody", 99, data.frame(a = 1))),
  method = function(n) usually(list("multisurf", "surf", "surfstar", "relieff", "turf"), list("x", NA, 1, c("surf", "turf"))),
  base = function(n) usually(list("multisurf", "surf", "relieff"), list("turf", NA, 2)),
  k = function(n) usually(list(1, 3, 10), list(0, -1, NA, 2.5, Inf)),
  drop = function(n) usually(list(0.1, 0.5, 1, 2), list(0, -1, NA, 1.5, Inf)),
  pheno = function(n) usually(list(NULL), list(NA, "absent.txt", data.frame(a = 1), 3)),
  phenoColumn = function(n) usually(list(1), list(0, NA, "x", 1:2)),
  threads = function(n) usually(list(NULL, 1, 2L), list(0, -1, NA, 1.5, "2", Inf)),
  # Most calls analyse the status alone, so that the others still reach the scans.
  covariates = function(n) {
    valid <- list(matrix(rnorm(n)), data.frame(a = rnorm(n), f = factor(rep_len(c("x", "y"), n))))
    if (runif(1) < 0.9) return(NULL)
    usually(valid, list(NA, "a", matrix(rnorm(2 * n), n), matrix(NA_real_, n, 1), data.frame(a = rep(NA, n)),
                        list(1), matrix(rnorm(n + 1)), data.frame(a = replace(rnorm(n), 1, Inf))))
  },
  trait = function(n) {
    # A trait goes with no status: given with one it always stops.
    if (runif(1) < 0.95) return(NULL)
    usually(list(rnorm(n)), list(NA, "a", rep(1, n), rnorm(n + 1), factor(seq_len(n)), replace(rnorm(n), 2, NA),
                                 rep(NA_real_, n)))
  }
)

# The objects, thresholds and settings of the data functions (quality
# control, writing, genotypes as text).
dataValue <- function(n) {
  g <- matrix(sample(c(0, 1, 2, 0, 1, 2, NA), n * 6, replace = TRUE), n, 6, dimnames = list(NULL, sprintf("rs%d", 1:6)))
  x <- mdrData(g, rep_len(c(0, 1, NA), n))
  usually(list(x, x, if (n >= 2) x[seq_len(n %/% 2), ] else x), list(g, NULL, unclass(x), "x"))
}
rateValue <- function(n) usually(list(NULL, 0, 0.05, 0.5, 1), list(-0.1, 1.5, NA, "a", c(0.1, 0.2)))
switchValue <- function(n) usually(list(FALSE, TRUE), list(NA, 1, "yes", logical(0)))
rArgument <- c(rArgument, list(
  x = dataValue,
  counted = function(n) usually(list(NULL), list("A", NA, 1, c("A", "B"))),
  window = function(n) usually(list(2, 5, 50), list(1, 0, NA, 2.5, -3, "5")),
  step = function(n) usually(list(1, 2, 5), list(0, NA, 2.5, 100)),
  r2 = function(n) usually(list(0, 0.2, 0.8, 1), list(-0.1, 1.5, NA, "a")),
  maf = rateValue, mind = rateValue, hwe = rateValue, hweAll = switchValue, midp = switchValue,
  stopAfter = function(n) usually(list(NULL, 1, 3), list(0, 2.5, NA, "a", c(1, 2), 1e9)),
  tail = switchValue, genotypes = switchValue))
# Parameters whose name means something else in some functions.
rOverrides <- list(
  alleleCounts = list(geno = function(n) {
    # Each SNP spelt one way, letters or VCF's numbers, with missing calls.
    spellings <- list(c("AG", "GA", "A/G", "G|G", "AA", "00", NA), c("0/1", "1|1", "0/0", "./.", ""))
    g <- vapply(1:3, function(j) sample(spellings[[sample(2, 1)]], n, replace = TRUE), character(n))
    g <- matrix(g, n, 3)
    usually(list(g, as.data.frame(g, stringsAsFactors = TRUE)), list(matrix(0, n, 2), cbind(c("AG", "CT")), NULL))
  }, counted = function(n) usually(list(NULL, "A", "G", "1"), list(NA, 1, c("A", "B", "C", "D")))),
  qcFilter = list(geno = rateValue),
  # mdrEntropy() needs two SNPs at least: one is an unusual value there.
  mdrEntropy = list(snps = function(n) {
    usually(list(1:2, 2:4, 1:4, c("rs1", "rs3")), list(1, "rs1", 1:5, c(1, 1), 0, 7, NA, 1.5))
  }),
  writePlink = list(prefix = function(n) {
    usually(list(tempfile("fuzz")), list(paste0(tempdir(), "/"), file.path(tempfile(), "x"), NA, 1, c("a", "b"), ""))
  }))

# A search and permutation tests of one small data set, made once (without
# the fuzzer's random numbers), for the functions that take both.
searchAndTests <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      g <- outer(1:40, 1:4, function(i, j) (i * j + i %/% 3) %% 3)
      colnames(g) <- sprintf("rs%d", 1:4)
      s <- rep(c(0, 1), 20)
      made <<- list(search = mdrSearch(g, s, order = 1:2), anchored = mdrSearch(g, s, order = 2, anchor = 1),
                    test = mdrPermutationTest(g, s, order = 1:2, n = 5, seed = 1),
                    other = mdrPermutationTest(g, rev(s), order = 1:2, n = 5, seed = 1),
                    cv = mdrPermutationTest(g, s, order = 1, n = 2, seed = 1, statistic = "cv", folds = 2))
    }
    made
  }
})
rOverrides$mdrSignificance <- list(
  search = function(n) {
    o <- searchAndTests()
    usually(list(o$search), list(o$anchored, o$test, unclass(o$search),
                                 structure(mutated(unclass(o$search)), class = "mdrSearch")))
  },
  test = function(n) {
    o <- searchAndTests()
    usually(list(o$test), list(o$other, o$cv, o$search, structure(mutated(unclass(o$test)), class = "mdrPermutationTest")))
  })

rDraw <- function(f, models = list(), table = rArgument) {
  # Every argument usual in about half the calls, whatever their number.
  usual <- max(0.8, 0.5^(1 / max(1, length(setdiff(names(formals(f)), "...")))))
  function() {
    fuzzDraws$usual <- usual
    on.exit(fuzzDraws$usual <- 0.8)
    n <- usually(list(10, 20, 40), list(0, 1, 2))
    args <- list()
    for (name in names(formals(f))) {
      if (name == "...") next
      value <- if (name %in% c("model", "object") && length(models)) {
        m <- oneOf(models)
        if (runif(1) < 0.3) structure(mutated(unclass(m)), class = class(m)) else m
      } else if (name == "newdata") {
        table$geno(n)
      } else if (!is.null(table[[name]])) {
        table[[name]](n)
      } else {
        oneOf(oddValues)
      }
      args[name] <- list(value)
    }
    spoiled(args)
  }
}

# A call that is still running after this many seconds has lost its way.
withinTime <- function(f, seconds = 10 * timeScale()) {
  function(...) {
    setTimeLimit(elapsed = seconds, transient = TRUE)
    on.exit(setTimeLimit())
    f(...)
  }
}

# A small PLINK fileset and damaged copies of it: a short or long .bed, one
# with a wrong magic number, a .fam or .bim that lacks a line, a phenotype
# that is no number.
plinkFilesets <- function() {
  dir <- tempfile("plink")
  dir.create(dir)
  prefix <- file.path(dir, "valid")
  counts <- matrix(c(0L, 1L, 2L, NA, 2L, 2L, 2L, 0L, 1L, NA, 1L, 0L, NA, 2L, 0L), 3, 5, byrow = TRUE)
  bim <- data.frame(chr = 1, id = c("rs1", "rs2", "rs3"), posg = 0, pos = c(100, 200, 300),
                    alt = c("A", "C", "G"), ref = c("G", "T", "A"))
  fam <- data.frame(fam = paste0("f", 1:5), id = paste0("i", 1:5), pat = 0, mat = 0, sex = 1,
                    pheno = c(1, 2, 1, 2, -9))
  genio::write_plink(prefix, counts, bim, fam, verbose = FALSE)
  damaged <- function(name, file, change) {
    target <- file.path(dir, name)
    for (ext in c(".bed", ".bim", ".fam")) file.copy(paste0(prefix, ext), paste0(target, ext))
    path <- paste0(target, file)
    if (file == ".bed") {
      writeBin(change(readBin(path, "raw", file.size(path))), path)
    } else {
      writeLines(change(readLines(path)), path)
    }
    target
  }
  list(valid = prefix, damaged = list(
    damaged("short", ".bed", function(b) b[-length(b)]),
    damaged("long", ".bed", function(b) c(b, as.raw(0:5))),
    damaged("magic", ".bed", function(b) { b[2] <- as.raw(0); b }),
    damaged("fam", ".fam", function(l) l[-1]),
    damaged("bim", ".bim", function(l) l[-2]),
    damaged("pheno", ".fam", function(l) sub("-9$", "x", l)),
    file.path(dir, "absent")))
}

# A small VCF file and PLINK 2 fileset (the latter where pgenlibr is
# installed) with damaged copies of the VCF file, for the readers.
vcfFiles <- function() {
  dir <- tempfile("vcf")
  dir.create(dir)
  header <- c("##fileformat=VCFv4.2",
              paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", paste0("i", 1:5)),
                    collapse = "\t"))
  records <- c("1\t100\trs1\tG\tA\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t./.\t1|1",
               "1\t200\trs2\tT\tC\t.\t.\t.\tGT\t1/1\t1/1\t0/0\t0/1\t./.",
               "1\t300\trs3\tA\tG,T\t.\t.\t.\tGT\t0/1\t0/2\t0/0\t1/1\t0/0")
  write <- function(name, lines) {
    path <- file.path(dir, name)
    writeLines(lines, path)
    path
  }
  pgen <- NULL
  if (requireNamespace("pgenlibr", quietly = TRUE)) {
    pgen <- file.path(dir, "valid")
    writer <- pgenlibr::NewPgenWriter(paste0(pgen, ".pgen"), 5L, 2L)
    pgenlibr::AppendBiallelic(writer, c(0L, 1L, 2L, NA, 2L))
    pgenlibr::AppendBiallelic(writer, c(2L, 2L, 0L, 1L, NA))
    pgenlibr::ClosePgenWriter(writer)
    writeLines(c("#CHROM\tPOS\tID\tREF\tALT", "1\t100\trs1\tG\tA", "1\t200\trs2\tT\tC"), paste0(pgen, ".pvar"))
    writeLines(c("#IID\tPHENO1", paste0("i", 1:5, "\t", c(1, 2, 1, 2, -9))), paste0(pgen, ".psam"))
  }
  list(valid = write("valid.vcf", c(header, records)), pgen = pgen, damaged = list(
    write("haploid.vcf", c(header, sub("0/0", "0", records[1]))),
    write("short.vcf", c(header, sub("\t1\\|1$", "", records[1]))),
    write("header.vcf", records),
    file.path(dir, "absent.vcf")))
}

test_that("the package's R functions survive hostile arguments", {
  exported <- getNamespaceExports("Varnok")
  skip_if(length(exported) == 0, "no R functions exported")
  set.seed(20261226)
  if (requireNamespace("genio", quietly = TRUE)) {
    filesets <- plinkFilesets()
    rArgument$prefix <- function(n) usually(list(filesets$valid), filesets$damaged)
    on.exit(unlink(dirname(filesets$valid), recursive = TRUE))
  }
  g <- matrix(sample(0:2, 40 * 5, replace = TRUE), 40, 5, dimnames = list(NULL, sprintf("rs%d", 1:5)))
  s <- rep(c(0, 1), 20)
  models <- if ("mdrModel" %in% exported) list(mdrModel(g, s, 1), mdrModel(g, s, c(2, 4)), mdrModel(g, s, 1:4))
  functions <- mget(setdiff(exported, c("plot", "print")), envir = asNamespace("Varnok"))
  functions <- Filter(is.function, functions)
  if (!requireNamespace("genio", quietly = TRUE)) functions$readPlink <- NULL
  vcf <- vcfFiles()
  on.exit(unlink(dirname(vcf$valid), recursive = TRUE), add = TRUE)
  rOverrides$readVcf <- list(file = function(n) usually(list(vcf$valid), vcf$damaged))
  if (is.null(vcf$pgen)) functions$readPgen <- NULL
  rOverrides$readPgen <- list(prefix = function(n) usually(list(vcf$pgen), vcf$damaged))
  # A bigSNP object of the shipped fileset, or its .rds file; or what is not one.
  if (requireNamespace("bigsnpr", quietly = TRUE)) {
    rds <- suppressWarnings(bigsnpr::snp_readBed(system.file("extdata", "study.bed", package = "Varnok"),
                                                 backingfile = tempfile("fuzz")))
    big <- bigsnpr::snp_attach(rds)
    rOverrides$readBigSnp <- list(x = function(n) {
      usually(list(big, rds), list(unclass(big), vcf$valid, file.path(dirname(vcf$valid), "absent.rds")))
    })
  } else {
    functions$readBigSnp <- NULL
  }
  if (length(models)) functions$predict <- function(object, newdata) stats::predict(object, newdata)
  # Hostile prefixes are relative paths too: whatever they name is written in a folder of its own.
  if (!is.null(functions$writePlink)) {
    functions$writePlink <- function(x, prefix) {
      dir <- tempfile("write")
      dir.create(dir)
      old <- setwd(dir)
      on.exit({
        setwd(old)
        unlink(dir, recursive = TRUE)
      })
      writePlink(x, prefix)
    }
  }
  for (name in names(functions)) {
    f <- functions[[name]]
    table <- if (is.null(rOverrides[[name]])) rArgument else utils::modifyList(rArgument, rOverrides[[name]])
    result <- fuzz(withinTime(f), rDraw(f, models, table), fuzzCalls(500))
    expect_fuzz_clean(result, name)
    expect_false(any(grepl("time limit", result$messages)), label = paste(name, "calls that ran away"))
  }
})

test_that("the entry points work normally after the hostile calls", {
  set.seed(5)
  g <- matrix(sample(0:2, 60 * 5, replace = TRUE), 60, 5)
  s <- rep(c(0, 1), 30)
  first <- list(mdr(g, 4L, s), mdrEnsemble(g, 2L, s, 1L, rbind(c(0, 1), c(3, 4)), s, g),
                calcDistances(g))
  set.seed(6)
  fuzz(callNative("mdr"), function() spoiled(mdrArgs()), 200)
  expect_identical(list(mdr(g, 4L, s), mdrEnsemble(g, 2L, s, 1L, rbind(c(0, 1), c(3, 4)), s, g),
                        calcDistances(g)), first)
})
