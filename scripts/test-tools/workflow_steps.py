#!/usr/bin/env python3
"""A job of a CI workflow run here as its Linux runner runs it, for
scripts/test's "test bundle" stage: the `run` of each of the job's steps
after its checkout, as the job's shell runs it (bash -e, the default on
Linux), in this tree as the checkout, with a home of the stage's own
(`git config --global`); then the one file its upload step takes."""

import glob
import json
import os
import subprocess


def steps(workflow, job):
    """The steps of one job of the workflow file, read with PyYAML
    (python3-yaml, which scripts/bootstrap installs, so Debian's python3 has
    it where another python3 on the path may not)."""
    try:
        import yaml
        with open(workflow, encoding="utf-8") as text:
            return yaml.safe_load(text)["jobs"][job]["steps"]
    except ImportError:
        read = subprocess.run(["/usr/bin/python3", "-c", "import json, sys, yaml; "
                               "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))", workflow],
                              check=True, capture_output=True, text=True)
        return json.loads(read.stdout)["jobs"][job]["steps"]


def run(ctx, workflow, job, edit=lambda script: script):
    """Runs the steps after the job's one checkout in ctx's stage, each
    `run` passed through edit first; returns the path of the one file the
    job's one upload step takes."""
    job_steps = steps(workflow, job)
    checkouts = [i for i, step in enumerate(job_steps) if step.get("uses", "").startswith("actions/checkout@")]
    uploads = [step for step in job_steps if step.get("uses", "").startswith("actions/upload-artifact@")]
    if len(checkouts) != 1 or len(uploads) != 1:
        ctx.fail(f"{workflow}: the {job} job has {len(checkouts)} checkouts and {len(uploads)} uploads, not one each")
    artifact = uploads[0]["with"]["path"]
    for earlier in glob.glob(artifact):  # a fresh checkout has none
        os.remove(earlier)
    home = os.path.join(ctx.scratch, "home")
    os.makedirs(home)
    environment = {"HOME": home, "GITHUB_WORKSPACE": os.getcwd(), "CI": "true"}
    for number, step in enumerate(job_steps[checkouts[0] + 1:], start=checkouts[0] + 2):
        if "run" not in step:
            continue
        if step.get("shell", "bash") != "bash" or "working-directory" in step:
            ctx.fail(f"{workflow}: step {number} ({step.get('name')}) runs otherwise than bash in the checkout")
        script = os.path.join(ctx.scratch, f"step-{number}.sh")
        with open(script, "w", encoding="utf-8") as file:
            file.write(edit(step["run"]))
        with open(script, encoding="utf-8") as file:
            print(f"test: the workflow's step {number}, {step.get('name')}:\n{file.read().rstrip()}", flush=True)
        ctx.run("bash", "-e", script, env=environment)
    made = glob.glob(artifact)
    if len(made) != 1:
        ctx.fail(f"the workflow's upload takes {artifact}, which matches {made}, not one file")
    return made[0]
