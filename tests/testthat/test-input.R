# Every bad argument is refused with a message that names the argument and
# the offending value; nothing is dropped or recoded on the way.

geno <- matrix(c(0, 1, 2, 0, 1, 2, 2, 1, 0, 0, 1, NA), 6, 2,
               dimnames = list(NULL, c("rs1", "rs12")))
status <- c(0, 1, 0, 1, 1, 0)

test_that("bad genotypes, status and settings are refused with a message naming them", {
  fractional <- geno; fractional[2, 2] <- 3.5
  negative <- geno; negative[c(1, 3), 1] <- c(-1, 7)
  unnamed <- geno; colnames(unnamed) <- c("rs1", "")
  cases <- list(
    list(quote(mdrSearch(fractional, status)),
         "'geno' column 'rs12' has the code 3.5; codes are 0, 1, 2 or NA"),
    list(quote(mdrSearch(negative, status)), "'geno' column 'rs1' has the codes -1, 7"),
    list(quote(mdrSearch(replace(geno, 1, Inf), status)), "column 'rs1' has the code Inf"),
    list(quote(mdrSearch(data.frame(a = 0:1, b = c("x", "y")), 0:1)), "'geno' column 'b' is not numeric"),
    list(quote(mdrSearch(as.character(geno), status)), "'geno' must be a numeric matrix"),
    list(quote(mdrSearch(geno[, 0], status)), "'geno' has no SNP columns"),
    list(quote(mdrSearch(unnamed, status)), "'geno' has columns without a SNP name \\(columns 2\\)"),
    list(quote(mdrSearch(`colnames<-`(geno, c("rs1", "rs1")), status)), "duplicated SNP names: rs1"),
    list(quote(mdrSearch(geno, status[-1])), "'status' has 5 values but 'geno' has 6 rows"),
    list(quote(mdrSearch(geno, replace(status, c(2, 5), NA))), "'status' has 2 missing values \\(rows 2, 5\\)"),
    list(quote(mdrSearch(geno, replace(status, 4, 2))), "'status' has the value 2 \\(row 4\\)"),
    list(quote(mdrSearch(geno, rep(1, 6))), "'status' holds only cases"),
    list(quote(mdrSearch(geno, factor(rep("a", 6), c("a", "b")))), "'status' holds only controls"),
    list(quote(mdrSearch(geno, factor(c("a", "b", "c", "a", "b", "c")))), "factor with 3 levels"),
    list(quote(mdrSearch(geno, as.character(status))), "'status' must be a vector of 0"),
    list(quote(mdrSearch(geno, status, order = 5)), "'order' must be whole numbers from 1 to 4, not 5"),
    list(quote(mdrSearch(geno, status, order = c(1, 1.5))), "not 1, 1.5"),
    list(quote(mdrSearch(geno, status, top = 0)), "'top' must be a positive whole number, not 0"),
    list(quote(mdrSearch(geno, status, top = 2.5)), "not 2.5"),
    list(quote(mdrSearch(geno, status, threshold = -1)), "'threshold' must be a positive number, not -1"),
    list(quote(mdrSearch(geno, status, threshold = NA)), "'threshold' must be a positive number"),
    list(quote(mdrSearch(geno, status, anchor = "rs99")), "'anchor' names SNPs that 'geno' does not have: rs99"),
    list(quote(mdrSearch(geno, status, anchor = 3)), "'anchor' has the column number 3 but 'geno' has 2 columns"),
    list(quote(mdrSearch(geno, status, anchor = 1:2)), "'anchor' must be one SNP"),
    list(quote(mdrModel(geno, status, c("rs1", "rs1"))), "'snps' names the SNP 'rs1' twice"),
    list(quote(mdrModel(geno, status, 1:5)), "'snps' names 5 SNPs; at most 4"),
    list(quote(mdrModel(geno, status, "rs2")), "'snps' names SNPs that 'geno' does not have: rs2"),
    list(quote(predict(mdrModel(geno, status, 2), geno[, 1, drop = FALSE])), "'newdata' lacks the SNPs rs12"),
    list(quote(predict(mdrModel(geno, status, 2), unname(cbind(geno, 0)))),
         "'newdata' has 3 columns and no SNP names; give it column names, or exactly the model's 1 SNP column"),
    list(quote(mdrScore(mdrModel(geno, status, 1), geno, status[1:3])),
         "'status' has 3 values but 'newdata' has 6 rows")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # The native check names the first offending column, in double and integer
  # storage alike, without copying the matrix.
  wide <- cbind(geno, rs5 = 0:5 %% 3, rs7 = c(0, 1, 2, 1, 0.5, 0))
  expect_error(checkCodes(wide, "geno"), "'geno' column 'rs7' has the code 0.5")
  wideInt <- cbind(geno, rs5 = 0:5 %% 3, rs7 = c(0L, 1L, 2L, -1L, NA, 0L))
  storage.mode(wideInt) <- "integer"
  expect_error(checkCodes(wideInt, "geno"), "'geno' column 'rs7' has the code -1")
  expect_error(checkCodes(unname(wideInt), "geno"), "'geno' column 'SNP4' has the code -1")
})

test_that("the search reads the option for its threads and refuses a bad one", {
  searchWithThreads <- function(value) {
    old <- options(Varnok.threads = value)
    on.exit(options(old))
    mdrSearch(geno, status)
  }
  expect_error(searchWithThreads(0), "option 'Varnok.threads' must be a positive whole number, not 0")
  expect_error(mdrSearch(geno, status, threads = 1.5), "'threads' must be a positive whole number, not 1.5")
  expect_error(mdrSearch(geno, status, top = 3e9), "'top' must be below 2\\^31 .*, not 3e\\+09")
})

test_that("the accepted forms of genotypes and status give the same model", {
  reference <- mdrModel(geno, status, c("rs1", "rs12"))
  frame <- as.data.frame(geno)
  frame$rs1 <- as.integer(frame$rs1)
  forms <- list(
    mdrModel(frame, status, 1:2),
    mdrModel(`storage.mode<-`(geno, "integer"), as.logical(status), 1:2),
    mdrModel(geno, factor(c("ctrl", "case")[status + 1], c("ctrl", "case")), c("rs1", "rs12"))
  )
  for (model in forms) {
    expect_identical(model$cells, reference$cells)
    expect_identical(model$scores, reference$scores)
  }
  # A factor's first level is the controls whatever its labels sort to.
  flipped <- mdrModel(geno, factor(c("b", "a")[status + 1], c("b", "a")), 1:2)
  expect_identical(flipped$cells, reference$cells)
})

test_that("a factor status is read by its level names in either order, other levels controls first", {
  reference <- mdrModel(geno, status, 1:2)
  label <- function(control, case, levels = sort(c(control, case))) {
    factor(ifelse(status == 1, case, control), levels = levels)
  }
  cases <- list(
    list(label("control", "case"), "case"),
    list(label("controls", "cases"), "cases"),
    list(label("Unaffected", "Affected"), "Affected"),
    list(label("CONTROL", "Case"), "Case"),
    list(label("0", "1", c("1", "0")), "1"),
    list(label("1", "2", c("2", "1")), "2"),
    # no names to go by: the first level is the controls
    list(label("b", "a", c("b", "a")), "a"),
    list(label("no", "yes", c("no", "yes")), "yes"))
  for (cs in cases) {
    what <- paste(levels(cs[[1]]), collapse = "/")
    model <- mdrModel(geno, cs[[1]], 1:2)
    expect_identical(model$cells, reference$cells, info = what)
    expect_identical(model$casesLevel, cs[[2]], info = what)
    found <- mdrSearch(geno, cs[[1]], order = 1)
    expect_identical(found$models, mdrSearch(geno, status, order = 1)$models, info = what)
    expect_identical(found$casesLevel, cs[[2]], info = what)
  }
  expect_null(reference$casesLevel)
  expect_null(mdrSearch(geno, status == 1)$casesLevel)
  # The packed form reads a factor by the same rule.
  packed <- mdrData(geno, label("control", "case"))
  expect_identical(unname(packed$status), status)
})

test_that("empty, transposed, too narrow and uncalled genotypes are named as such", {
  errors <- list(
    list(quote(mdrSearch(geno[0, ], numeric(0))), "'geno' has no individuals \\(no rows\\)"),
    list(quote(mdrCV(geno[0, ], numeric(0))), "'geno' has no individuals"),
    list(quote(mdrSearch(t(geno), status)),
         "'status' has 6 values but 'geno' has 2 rows; 'geno' looks transposed"),
    list(quote(mdrData(t(geno), status)), "'geno' looks transposed"),
    list(quote(mdrCV(geno, status, folds = 2, thershold = 1)),
         "unknown argument in '...': 'thershold' \\(did you mean 'threshold'\\?\\)"),
    list(quote(mdrCV(geno, status, folds = 2, topp = 3, zzzzzzz = 1)),
         "unknown arguments in '...': 'topp' \\(did you mean 'top'\\?\\), 'zzzzzzz';"),
    list(quote(mdrPermutationTest(geno, status, n = 2, statistic = "cv", fold = 2)),
         "'fold' \\(did you mean 'folds'\\?\\); '...' passes on only 'folds', 'top', 'anchor'"),
    list(quote(mdrPermutationTest(geno, status, n = 2, thershold = 2)), "unknown argument in '...': 'thershold'"))
  for (case in errors) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  # A matrix as long as its status in both directions is taken as it is.
  square <- matrix(c(0, 1, 2, 0, 1, 2), 2, 3)
  expect_error(mdrSearch(square, c(0, 1, 1)), "'status' has 3 values but 'geno' has 2 rows; 'geno' looks")
  expect_identical(mdrSearch(square[c(1, 2, 1), ], c(0, 1, 1), order = 1)$n, 3L)

  expect_warning(narrow <- mdrSearch(geno[, 1, drop = FALSE], status, order = 1:2),
                 "'geno' has 1 SNP, too few for order 2")
  single <- mdrSearch(geno[, 1, drop = FALSE], status, order = 1)$models
  expect_identical(narrow$models[names(single)], single)
  expect_true(all(is.na(narrow$models$snp2)))
  expect_identical(unname(narrow$combinations), c(1, 0))

  uncalled <- cbind(geno, rs3 = NA, rs4 = c(NA, NA, NA, NA, NA, NA))
  expect_warning(found <- mdrSearch(uncalled, status, order = 1),
                 "'geno' has no genotype call at 2 SNPs \\(rs3, rs4\\); they take part in no model")
  expect_identical(found$models, mdrSearch(geno, status, order = 1)$models)
  # Only the individuals analysed count: a SNP called only where the status is unknown.
  partly <- mdrData(cbind(geno, rs5 = c(NA, NA, NA, NA, NA, 1)), replace(status, 6, NA))
  expect_warning(mdrSearch(partly, order = 1), "no genotype call at 1 SNP \\(rs5\\); it takes")
})

# Covariate-adjusted and quantitative-trait analyses beside the plain ones
# (fixtures and references in helper-weighted-reference.R).

test_that("bad covariates and traits stop with a clear message", {
  d <- weightedData(40, 5, 41)
  y <- rnorm(40)
  cases <- list(
    list(args = list(covariates = matrix(letters[1:40])), "numeric matrix or a data frame"),
    list(args = list(covariates = matrix(1, 39, 1)), "39 rows but 'geno' has 40"),
    list(args = list(covariates = data.frame(x = I(as.list(1:40)))), "numeric, logical, factors or text"),
    list(args = list(covariates = data.frame(x = rep(NA_real_, 40))), "no individual"),
    list(args = list(trait = y[-1]), "39 values but 'geno' has 40"),
    list(args = list(trait = as.character(y)), "numeric vector"),
    list(args = list(trait = rep(NA_real_, 40)), "no value that is not missing"),
    list(args = list(trait = rep(3, 40)), "constant"),
    list(args = list(trait = y, status = d$status), "not both"),
    list(args = list(trait = y, threshold = 1), "'threshold' has no part"))
  for (cs in cases) {
    args <- c(list(d$geno, order = 1), if (is.null(cs$args$trait)) list(status = d$status), cs$args)
    expect_error(suppressMessages(do.call(mdrSearch, args)), cs[[2]], info = cs[[2]])
  }
  # A numeric status that is not 0/1 still fails as a status: it never turns
  # into a quantitative trait.
  expect_error(mdrSearch(d$geno, y, order = 1, covariates = d$covariates), "use 0 for controls and 1 for cases")
  expect_message(mdrSearch(d$geno, d$status, order = 1, covariates = replace(d$covariates, cbind(c(2, 5), 1), NA)),
                 "^2 individuals with a missing covariate left out")
})
