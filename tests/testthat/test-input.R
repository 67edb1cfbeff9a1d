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
