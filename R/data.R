#' Simulated case-control data with a two-SNP interaction
#'
#' Genotypes of 600 individuals at 20 SNPs and their case-control status, with
#' a planted interaction between SNPs `rs5` and `rs12` that has no marginal
#' effect: neither SNP alone separates cases from controls, the pair does.
#' About 1% of the genotype calls are missing.
#'
#' @format A list with three elements:
#' \describe{
#'   \item{geno}{an integer matrix of 600 rows (individuals `id001` to
#'     `id600`) and 20 columns (SNPs `rs1` to `rs20`) with the genotype codes
#'     0, 1 and 2 (copies of one allele) and `NA` for a missing call.}
#'   \item{status}{an integer vector of 600 elements, 0 for a control and 1 for
#'     a case, named like the rows of `geno`; no status is missing.}
#'   \item{causal}{the names of the two interacting SNPs, `c("rs5", "rs12")`.}
#' }
#' @source Simulated by the script `data-raw/varnokExample.R` of the package
#'   sources, with a fixed seed. Genotypes are drawn independently for each SNP
#'   from a binomial distribution with two trials (Hardy-Weinberg
#'   proportions). An individual heterozygous at exactly one of `rs5` and
#'   `rs12` is a case with probability 0.8, any other individual with
#'   probability 0.2. Both interacting SNPs have allele frequency 0.5, at which
#'   half of each of their genotype groups is at high risk, so each SNP alone
#'   has the same risk for all three genotypes. The other 18 SNPs have allele
#'   frequencies between 0.1 and 0.5 and no effect. Finally 1% of all calls,
#'   chosen at random, are set to `NA`.
#' @examples
#' dim(varnokExample$geno)
#' table(varnokExample$status)
#' # Case fraction by the joint genotypes of the planted pair
#' with(varnokExample,
#'      round(tapply(status, list(rs5 = geno[, "rs5"], rs12 = geno[, "rs12"]), mean), 2))
"varnokExample"
