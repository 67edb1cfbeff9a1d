# Conventions shared by the three public entry points: how each kind of argument is
# accepted or refused, how result lists look, and how failures reach R.

# A small case-control fixture: 6 individuals, 3 SNPs.
geno <- function() matrix(c(0, 1, 2, 0, 1, 2,
                            1, 1, 0, 2, 2, 0,
                            2, 0, 1, 1, 0, 2), 6, 3)
status <- function() c(0, 1, 1, 0, 1, 0)
pairs <- function() matrix(c(0, 1, 2, 1, 2, 0), 3, 2)

# The two MDR entry points with working defaults, so a case names only what it changes.
ensWith <- function(testGeno = geno(), order = 2L, testStatus = status(), threshold = 1L,
                    top = pairs(), trainStatus = status(), trainGeno = geno()) {
  mdrEnsemble(testGeno, order, testStatus, threshold, top, trainStatus, trainGeno)
}
mdrWith <- function(geno_ = geno(), maxOrder = 2L, status_ = status(), threshold = 1L,
                    folds = 0L, topSize = 5L, anchorSnp = 0L) {
  mdr(geno_, maxOrder, status_, threshold, folds, topSize, anchorSnp)
}

# ---------------------------------------------------------------------------
# Numeric matrix arguments

test_that("numeric matrices of every accepted storage type are read as doubles", {
  d <- matrix(c(0, 1, 2, 255, NA, 7), 2, 3)
  cases <- list(
    list(what = "double", x = d, warnings = character(0)),
    list(what = "integer", x = matrix(c(0L, 1L, 2L, 255L, NA, 7L), 2, 3),
         warnings = character(0)),
    list(what = "complex, no imaginary parts",
         x = matrix(complex(real = c(0, 1, 2, 255, NA, 7)), 2, 3), warnings = character(0)),
    list(what = "complex with imaginary parts",
         x = matrix(complex(real = c(0, 1, 2, 255, NA, 7), imaginary = 1), 2, 3),
         warnings = "imaginary parts discarded in coercion")
  )
  for (case in cases) {
    r <- run(ensWith(order = 0L, top = case$x))
    expect_null(r$message)
    expect_identical(r$value$top, d, info = case$what)
    expect_identical(r$warnings, case$warnings, info = case$what)
    expect_identical(r$echo, "", info = case$what)
    expect_identical(run(calcDistances(case$x))$value, calcDistances(d), info = case$what)
  }

  # Logical and raw storage: TRUE is 1, FALSE 0, logical NA is NA; bytes keep their value.
  expect_identical(ensWith(order = 0L, top = matrix(c(TRUE, FALSE, NA, TRUE), 2))$top,
                   matrix(c(1, 0, NA, 1), 2))
  expect_identical(ensWith(order = 0L, top = matrix(as.raw(c(0, 1, 255, 7)), 2))$top,
                   matrix(c(0, 1, 255, 7), 2))
  expect_identical(calcDistances(matrix(c(TRUE, FALSE, NA, TRUE), 2)),
                   calcDistances(matrix(c(1, 0, NA, 1), 2)))
  expect_identical(calcDistances(matrix(as.raw(c(0, 1, 255, 7)), 2)),
                   calcDistances(matrix(c(0, 1, 255, 7), 2)))
})

test_that("genotype matrices stored as integers, bytes or logicals give the double results", {
  g <- geno()
  variants <- list(integer = matrix(as.integer(g), 6), raw = matrix(as.raw(g), 6),
                   complex = matrix(as.complex(g), 6))
  for (what in names(variants)) {
    v <- variants[[what]]
    expect_identical(mdrWith(geno_ = v), mdrWith(geno_ = g), info = what)
    expect_identical(ensWith(testGeno = v), ensWith(), info = what)
    expect_identical(ensWith(trainGeno = v), ensWith(), info = what)
  }
  b <- matrix(c(TRUE, FALSE), 6, 3)
  expect_identical(mdrWith(geno_ = b), mdrWith(geno_ = b + 0))
})

test_that("matrix shapes and names: any two-element dim is a matrix, dimnames are not carried", {
  expect_identical(ensWith(order = 0L, top = matrix(numeric(0), 0, 3))$top,
                   matrix(numeric(0), 0, 3))
  expect_identical(ensWith(order = 0L, top = matrix(4))$top, matrix(4))
  named <- matrix(c(0, 1, 2, 1, 2, 0), 3, 2, dimnames = list(c("a", "b", "c"), c("s1", "s2")))
  r <- ensWith(top = named)
  expect_identical(attributes(r$top), list(dim = c(3L, 2L)))
  expect_identical(r, ensWith())
})

test_that("values that are not numeric matrices are refused with the conversion texts", {
  refused <- list(
    list(what = "plain double vector", x = c(1, 2, 3, 4), msg = "not a matrix"),
    list(what = "plain integer vector", x = 1:4, msg = "not a matrix"),
    list(what = "named vector", x = c(a = 1), msg = "not a matrix"),
    list(what = "one-dimensional array", x = array(1:4, 4), msg = "not a matrix"),
    list(what = "2 x 3 x 1 array", x = array(1, c(2, 3, 1)), msg = "not a matrix"),
    list(what = "logical NA", x = NA, msg = "not a matrix"),
    list(what = "character matrix", x = matrix("1", 2, 2), msg = "not compatible with REALSXP"),
    list(what = "data frame", x = data.frame(a = 1:2, b = 3:4),
         msg = "not compatible with REALSXP"),
    list(what = "list matrix", x = matrix(list(1, 2, 3, 4), 2),
         msg = "not compatible with REALSXP"),
    list(what = "NULL", x = NULL, msg = "not compatible with REALSXP"),
    list(what = "function", x = function() 1, msg = "not compatible with REALSXP"),
    list(what = "environment", x = new.env(), msg = "not compatible with REALSXP")
  )
  positions <- list(
    calcDistances = function(x) calcDistances(x),
    `mdr geno` = function(x) mdrWith(geno_ = x),
    `mdrEnsemble testGeno` = function(x) ensWith(testGeno = x),
    `mdrEnsemble top` = function(x) ensWith(top = x),
    `mdrEnsemble trainGeno` = function(x) ensWith(trainGeno = x)
  )
  for (case in refused) {
    for (where in names(positions)) {
      info <- paste(case$what, "as", where)
      r <- run(positions[[where]](case$x))
      expect_identical(r$message, case$msg, info = info)
      expect_identical(r$echo, "", info = info)
    }
  }
})

# ---------------------------------------------------------------------------
# Numeric vector arguments

test_that("status vectors of every accepted storage type and shape give the double results", {
  s <- status()
  variants <- list(
    integer = as.integer(s), logical = as.logical(s), raw = as.raw(s),
    complex = as.complex(s), `2 x 3 matrix` = matrix(s, 2, 3),
    `6 x 1 x 1 array` = array(s, c(6, 1, 1)), named = setNames(s, letters[1:6]),
    `with a class` = structure(s, class = "anything")
  )
  # The comparisons below have power: another status changes every result.
  other <- c(1, 1, 0, 0, 0, 1)
  expect_false(identical(mdrWith(status_ = other)$evalTwo, mdrWith()$evalTwo))
  expect_false(identical(ensWith(testStatus = other)$evalTwo, ensWith()$evalTwo))
  expect_false(identical(ensWith(trainStatus = other)$classLableTwo, ensWith()$classLableTwo))

  for (what in names(variants)) {
    v <- variants[[what]]
    expect_identical(mdrWith(status_ = v), mdrWith(), info = what)
    expect_identical(ensWith(testStatus = v), ensWith(), info = what)
    expect_identical(ensWith(trainStatus = v), ensWith(), info = what)
  }

  r <- run(mdrWith(status_ = complex(real = s, imaginary = 2)))
  expect_identical(r$value, mdrWith())
  expect_identical(r$warnings, "imaginary parts discarded in coercion")
})

test_that("status values that are not numeric are refused without an echo", {
  refused <- list(character = as.character(status()), `character(0)` = character(0),
                  list = as.list(status()), NULL = NULL, `data frame` = data.frame(s = status()),
                  `function` = function() 1)
  positions <- list(
    `mdr status` = function(x) mdrWith(status_ = x),
    `mdrEnsemble testStatus` = function(x) ensWith(testStatus = x),
    `mdrEnsemble trainStatus` = function(x) ensWith(trainStatus = x)
  )
  for (what in names(refused)) {
    for (where in names(positions)) {
      r <- run(positions[[where]](refused[[what]]))
      expect_identical(r$message, "not compatible with REALSXP", info = paste(what, "as", where))
      expect_identical(r$echo, "", info = paste(what, "as", where))
    }
  }
})

# ---------------------------------------------------------------------------
# Integer scalar arguments

test_that("integer scalars convert as R does: truncation, NA as the most negative integer", {
  cases <- list(
    list(what = "3L", x = 3L, t = 3, warnings = character(0)),
    list(what = "2.7", x = 2.7, t = 2, warnings = character(0)),
    list(what = "-2.7", x = -2.7, t = -2, warnings = character(0)),
    list(what = "TRUE", x = TRUE, t = 1, warnings = character(0)),
    list(what = "FALSE", x = FALSE, t = 0, warnings = character(0)),
    list(what = "NA", x = NA, t = -2147483648, warnings = character(0)),
    list(what = "NA_integer_", x = NA_integer_, t = -2147483648, warnings = character(0)),
    list(what = "NaN", x = NaN, t = -2147483648, warnings = character(0)),
    list(what = "3e9", x = 3e9, t = -2147483648,
         warnings = "NAs introduced by coercion to integer range"),
    list(what = "-3e9", x = -3e9, t = -2147483648,
         warnings = "NAs introduced by coercion to integer range"),
    list(what = "Inf", x = Inf, t = -2147483648,
         warnings = "NAs introduced by coercion to integer range"),
    list(what = "largest integer", x = 2147483647, t = 2147483647, warnings = character(0)),
    list(what = "matrix(5)", x = matrix(5), t = 5, warnings = character(0)),
    list(what = "1 x 1 x 1 array", x = array(6L, c(1, 1, 1)), t = 6, warnings = character(0)),
    list(what = "named", x = c(k = 4), t = 4, warnings = character(0)),
    list(what = "raw byte", x = as.raw(200), t = 200, warnings = character(0)),
    list(what = "complex, no imaginary part", x = 7.9 + 0i, t = 7, warnings = character(0)),
    list(what = "complex", x = -4.5 + 2i, t = -4,
         warnings = "imaginary parts discarded in coercion")
  )
  for (case in cases) {
    r <- run(ensWith(threshold = case$x))
    expect_null(r$message, info = case$what)
    expect_identical(r$value$t, case$t, info = case$what)
    expect_identical(r$warnings, case$warnings, info = case$what)
    expect_identical(r$echo, "", info = case$what)

    r <- run(mdrWith(maxOrder = 1L, threshold = case$x))
    expect_identical(r$value$classifierOne, case$t, info = case$what)
    expect_identical(r$warnings, case$warnings, info = case$what)
  }
})

# Every integer setting of the two MDR entry points, as a function of its value.
integerPositions <- list(
  `mdr maxOrder` = function(v) mdrWith(maxOrder = v),
  `mdr threshold` = function(v) mdrWith(threshold = v),
  `mdr folds` = function(v) mdrWith(folds = v),
  `mdr topSize` = function(v) mdrWith(topSize = v),
  `mdr anchorSnp` = function(v) mdrWith(anchorSnp = v),
  `mdrEnsemble order` = function(v) ensWith(order = v),
  `mdrEnsemble threshold` = function(v) ensWith(threshold = v)
)

test_that("every integer setting truncates: 2.7, matrix(2) and a raw 2 act as 2L", {
  for (where in names(integerPositions)) {
    f <- integerPositions[[where]]
    expected <- f(2L)
    for (v in list(2.7, 2.0000001, matrix(2), as.raw(2), 2 + 0i)) {
      expect_identical(f(v), expected, info = paste(where, deparse(v)))
    }
  }
  # The settings do change the results, so the comparisons above mean something.
  expect_length(mdrWith(maxOrder = 2.7), 11)
  expect_identical(dim(mdrWith(folds = 2.7)$evalOneCVTrain), c(3L, 7L, 2L))
  expect_identical(dim(mdrWith(topSize = 1.9)$topOnePrec), c(2L, 1L))
})

test_that("integer scalars of the wrong length or type are refused; length is checked first", {
  refused <- list(
    list(what = "\"3\"", x = "3", msg = "not compatible with INTSXP"),
    list(what = "list(1)", x = list(1), msg = "not compatible with INTSXP"),
    list(what = "function", x = function() 1, msg = "not compatible with INTSXP"),
    list(what = "c(1, 2)", x = c(1, 2), msg = "expecting a single value"),
    list(what = "integer(0)", x = integer(0), msg = "expecting a single value"),
    list(what = "NULL", x = NULL, msg = "expecting a single value"),
    list(what = "1 x 2 matrix", x = matrix(1, 1, 2), msg = "expecting a single value"),
    list(what = "character(0)", x = character(0), msg = "expecting a single value"),
    list(what = "c(\"1\", \"2\")", x = c("1", "2"), msg = "expecting a single value"),
    list(what = "list()", x = list(), msg = "expecting a single value")
  )
  for (case in refused) {
    for (where in names(integerPositions)) {
      r <- run(integerPositions[[where]](case$x))
      expect_identical(r$message, case$msg, info = paste(case$what, "as", where))
      expect_identical(r$echo, "", info = paste(case$what, "as", where))
    }
  }
})

test_that("mdr never looks at its arguments 6 and 8", {
  expected <- mdrWith()
  for (v in list(NULL, "text", new.env(), function() stop("read"), quote(x), list(1, 2))) {
    expect_identical(
      mdr(geno(), 2L, status(), 1L, 0L, unread6 = v, topSize = 5L, unread8 = v, anchorSnp = 0L),
      expected)
  }
})

test_that("the first argument that fails to convert decides the message", {
  bad <- list(notMatrix = 1:6, charMatrix = matrix("a", 6, 3), char = "a", long = c(1, 2))
  cases <- list(
    # mdr converts geno, status, maxOrder, threshold, folds, topSize, anchorSnp.
    list(call = quote(mdrWith(geno_ = bad$notMatrix, status_ = bad$char)), msg = "not a matrix"),
    list(call = quote(mdrWith(geno_ = bad$charMatrix, maxOrder = bad$long)),
         msg = "not compatible with REALSXP"),
    list(call = quote(mdrWith(status_ = bad$char, maxOrder = bad$char)),
         msg = "not compatible with REALSXP"),
    list(call = quote(mdrWith(status_ = bad$char, maxOrder = bad$long)),
         msg = "not compatible with REALSXP"),
    list(call = quote(mdrWith(maxOrder = bad$char, threshold = bad$long)),
         msg = "not compatible with INTSXP"),
    list(call = quote(mdrWith(maxOrder = bad$long, threshold = bad$char)),
         msg = "expecting a single value"),
    list(call = quote(mdrWith(threshold = bad$char, folds = bad$long)),
         msg = "not compatible with INTSXP"),
    list(call = quote(mdrWith(folds = bad$long, topSize = bad$char)),
         msg = "expecting a single value"),
    list(call = quote(mdrWith(topSize = bad$char, anchorSnp = bad$long)),
         msg = "not compatible with INTSXP"),
    # A failure the computation would meet later never shows when a conversion fails.
    list(call = quote(mdrWith(folds = -1L, anchorSnp = bad$char)),
         msg = "not compatible with INTSXP"),
    # mdrEnsemble converts testGeno, top, trainGeno, testStatus, trainStatus, order, threshold.
    list(call = quote(ensWith(testGeno = bad$notMatrix, top = bad$charMatrix)),
         msg = "not a matrix"),
    list(call = quote(ensWith(testGeno = bad$charMatrix, top = bad$notMatrix)),
         msg = "not compatible with REALSXP"),
    list(call = quote(ensWith(top = bad$notMatrix, trainGeno = bad$charMatrix)),
         msg = "not a matrix"),
    list(call = quote(ensWith(trainGeno = bad$notMatrix, testStatus = bad$char)),
         msg = "not a matrix"),
    list(call = quote(ensWith(top = bad$notMatrix, testStatus = bad$char)), msg = "not a matrix"),
    list(call = quote(ensWith(trainStatus = bad$char, order = bad$long)),
         msg = "not compatible with REALSXP"),
    list(call = quote(ensWith(testStatus = bad$char, order = bad$char)),
         msg = "not compatible with REALSXP"),
    list(call = quote(ensWith(order = bad$long, threshold = bad$char)),
         msg = "expecting a single value"),
    list(call = quote(ensWith(order = bad$char, threshold = bad$long)),
         msg = "not compatible with INTSXP"),
    list(call = quote(ensWith(order = 3L, top = pairs(), threshold = bad$char)),
         msg = "not compatible with INTSXP")
  )
  for (case in cases) {
    r <- run(eval(case$call))
    expect_identical(r$message, case$msg, info = deparse(case$call))
    expect_identical(r$echo, "", info = deparse(case$call))
  }
})

# ---------------------------------------------------------------------------
# Result lists

# Checks the conventions every value of a result list follows: a double vector
# whose only attribute is "dim", or a plain length-1 double without attributes.
expect_values <- function(result, dims) {
  expect_identical(attributes(result), list(names = names(dims)))
  for (name in names(dims)) {
    value <- result[[name]]
    expect_identical(typeof(value), "double", info = name)
    if (is.null(dims[[name]])) {
      expect_length(value, 1)
      expect_null(attributes(value), info = name)
    } else {
      expect_identical(attributes(value), list(dim = dims[[name]]), info = name)
    }
  }
}

test_that("mdr's lists hold their entries in order, with dim attributes only", {
  # geno() has 3 SNP columns: 3 pairs (+1 spare row), 1 triple; topSize 5 gives 6 slots.
  col <- c(6L, 1L)
  one <- list(classifierOne = NULL, evalOne = c(3L, 7L), topOnePrec = col, topOneIndex = col)
  two <- list(classifierTwo = NULL, evalTwo = c(4L, 7L), topTwoPrec = col, topTwoIndex1 = col,
              topTwoIndex2 = col)
  three <- list(evalThree = c(1L, 7L), topThreePrec = col, topThreeIndex1 = col,
                topThreeIndex2 = col, topThreeIndex3 = col)
  four <- list(evalFour = c(1L, 7L), topFourPrec = col, topFourIndex1 = col, topFourIndex2 = col,
               topFourIndex3 = col, topFourIndex4 = col)
  cv <- list(evalOneCVTrain = c(0L, 0L, 0L), evalOneCVTest = c(0L, 0L, 0L))

  expect_values(mdrWith(maxOrder = 1L), c(one, cv))
  expect_values(mdrWith(maxOrder = 2L), c(one, two, cv))
  expect_values(mdrWith(maxOrder = 3L), c(one, two, three, cv))
  expect_values(mdrWith(maxOrder = 4L), c(one, two, three, four, cv))

  # An empty array is 0 x 0 x 0; a filled one keeps its three extents.
  cv2 <- list(evalOneCVTrain = c(3L, 7L, 2L), evalOneCVTest = c(3L, 7L, 2L))
  expect_values(mdrWith(maxOrder = 1L, folds = 2L), c(one, cv2))
  expect_identical(mdrWith(maxOrder = 1L, folds = 2L)$evalOneCVTest, array(0, c(3, 7, 2)))

  # A column vector without elements is still a one-column matrix (0 x 1). With
  # folds not 0 no one-SNP scoring runs, so the empty top list is never touched.
  empty <- mdrWith(maxOrder = 1L, folds = 1L, topSize = -1L)
  expect_identical(empty$topOnePrec, matrix(numeric(0), 0, 1))
  expect_identical(empty$topOneIndex, matrix(numeric(0), 0, 1))
})

test_that("mdrEnsemble's list holds its ten entries in order, with dim attributes only", {
  # Integer inputs throughout: the values still come back as doubles.
  g <- matrix(as.integer(geno()), 6)
  r <- ensWith(testGeno = g, trainGeno = g, top = matrix(c(0L, 1L, 2L, 1L, 2L, 0L), 3),
           testStatus = as.integer(status()), threshold = 1L)
  lab <- c(6L, 3L)
  sco <- c(3L, 7L)
  expect_values(r, list(t = NULL, top = c(3L, 2L), classLableOne = lab, classLableTwo = lab,
                        classLableThree = lab, classLableFour = lab, evalOne = sco,
                        evalTwo = sco, evalThree = sco, evalFour = sco))

  # No combinations: label matrices with 0 columns, score matrices with 0 rows.
  r <- ensWith(top = matrix(numeric(0), 0, 2))
  expect_values(r, list(t = NULL, top = c(0L, 2L), classLableOne = c(6L, 0L),
                        classLableTwo = c(6L, 0L), classLableThree = c(6L, 0L),
                        classLableFour = c(6L, 0L), evalOne = c(0L, 7L), evalTwo = c(0L, 7L),
                        evalThree = c(0L, 7L), evalFour = c(0L, 7L)))
})

test_that("calcDistances' list holds one entry, distMat", {
  expect_values(calcDistances(matrix(1:6, 3)), list(distMat = c(3L, 3L)))
  expect_values(calcDistances(matrix(numeric(0), 0, 4)), list(distMat = c(0L, 0L)))
})

# ---------------------------------------------------------------------------
# Failures of the matrix library

test_that("a matrix-library failure is an R error with its message, echoed, and R goes on", {
  before <- ensWith()
  cases <- list(
    list(what = "column outside trainGeno",
         call = quote(ensWith(top = matrix(c(0, 3), 2, 1), order = 1L)),
         msg = "Mat::col(): index out of bounds"),
    list(what = "order 3 with a two-column top", call = quote(ensWith(order = 3L)),
         msg = "Mat::operator(): index out of bounds"),
    list(what = "anchor outside geno", call = quote(mdrWith(anchorSnp = 3L)),
         msg = "Mat::col(): index out of bounds"),
    list(what = "negative folds", call = quote(mdrWith(folds = -1L)),
         msg = "Cube::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
  )
  for (case in cases) {
    r <- run(eval(case$call))
    expect_null(r$value, info = case$what)
    expect_identical(r$message, case$msg, info = case$what)
    # The echo: an empty line, "error: " with the message, and an empty line.
    expect_identical(r$echo, paste0("\nerror: ", case$msg, "\n\n"), info = case$what)
    # The next call works normally and prints nothing.
    after <- run(ensWith())
    expect_identical(after$value, before, info = case$what)
    expect_identical(after$echo, "", info = case$what)
  }

  # The same seen through the usual tools.
  lines <- capture.output(type = "message",
    expect_error(ensWith(order = 3L), "Mat::operator(): index out of bounds", fixed = TRUE))
  expect_identical(lines, c("", "error: Mat::operator(): index out of bounds", ""))
})

test_that("a successful call prints nothing", {
  expect_identical(run(mdrWith(maxOrder = 4L))$echo, "")
  expect_identical(run(ensWith())$echo, "")
  expect_identical(run(calcDistances(geno()))$echo, "")
})

# ---------------------------------------------------------------------------
# Arguments are only read

test_that("arguments hold the same values after successful and failing calls", {
  intGeno <- function() matrix(as.integer(geno()), 6)
  calls <- list(
    list(what = "mdr", fails = FALSE,
         f = function(g, s) mdrWith(geno_ = g, status_ = s, maxOrder = 4L)),
    list(what = "mdr, folds 2", fails = FALSE,
         f = function(g, s) mdrWith(geno_ = g, status_ = s, maxOrder = 3L, folds = 2L)),
    list(what = "mdr failing while scoring", fails = TRUE,
         f = function(g, s) mdrWith(geno_ = g, status_ = s, topSize = 0L)),
    list(what = "mdr failing before scoring", fails = TRUE,
         f = function(g, s) mdrWith(geno_ = g, status_ = s, folds = -1L)),
    list(what = "mdr failing to convert", fails = TRUE,
         f = function(g, s) mdrWith(geno_ = g, status_ = s, anchorSnp = "0")),
    list(what = "mdrEnsemble", fails = FALSE,
         f = function(g, s) mdrEnsemble(g, 2L, s, 1L, pairs(), s, g)),
    list(what = "mdrEnsemble failing at its third combination", fails = TRUE,
         f = function(g, s) mdrEnsemble(g, 1L, s, 1L, matrix(c(0, 1, 5), 3), s, g)),
    list(what = "calcDistances", fails = FALSE, f = function(g, s) calcDistances(g))
  )
  for (case in calls) {
    for (make in list(geno, intGeno)) {
      g <- make()
      s <- status()
      r <- run(case$f(g, s))
      expect_identical(!is.null(r$message), case$fails, info = case$what)
      expect_identical(g, make(), info = case$what)
      expect_identical(s, status(), info = case$what)
    }
  }
})

# ---------------------------------------------------------------------------
# Interrupts

test_that("an interrupt stops a long mdr search promptly with no result", {
  set.seed(20240601)
  g <- matrix(sample(0:2, 100 * 160, replace = TRUE), 100, 160)
  s <- rep(c(0, 1), 50)
  # maxOrder 4 on 160 SNPs: about 27 million four-SNP tables, well over a
  # second of work on little memory.
  r <- interrupted(mdr(g, 4L, s))
  expect_identical(r$kind, "interrupt")
  expect_null(r$value)
  expect_lt(r$elapsed, 2 * timeScale())
  # R keeps working, and so does the library.
  expect_identical(mdrWith(), mdrWith())
  expect_length(mdr(g[, 1:5], 4L, s), 22)
})
