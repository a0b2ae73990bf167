{{define "title"}}Dashboard{{end}}
{{define "current-dashboard"}} aria-current="page"{{end}}
{{define "content"}}
<h1>Dashboard</h1>
<ul class="counts">
  <li><a href="/teachers"><span class="count">{{.NumOfTeachers}}</span> teachers</a></li>
  <li><a href="/subjects"><span class="count">{{.NumOfSubjects}}</span> subjects</a></li>
  <li><a href="/classes"><span class="count">{{.NumOfClasses}}</span> classes</a></li>
  <li><a href="/activities"><span class="count">{{.NumOfActivities}}</span> activities</a></li>
</ul>
<section aria-labelledby="attention-heading">
  <h2 id="attention-heading">Needs attention</h2>
  {{with .NeedsAttention}}
  {{if or .Unbalanced .Idle .Broken}}
  <ul class="attention">
    {{range .Unbalanced}}
    <li><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a>: {{template "workload" .}}</li>
    {{end}}
    {{range .Idle}}
    <li><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a>: {{.Hours}} weekly hours and no activity</li>
    {{end}}
    {{range .Broken}}
    <li><a href="/activities/{{.ID}}/update">{{with .Name}}{{.}}{{else}}An unnamed activity{{end}}</a>:
      {{- if and .TeacherID (not .Teacher.ID)}} its teacher no longer exists.{{end}}
      {{- if not .Class.ID}} its class {{if .ClassID}}no longer exists{{else}}is missing{{end}}.{{end}}
      {{- if not .Subject.ID}} its subject {{if .SubjectID}}no longer exists{{else}}is missing{{end}}.{{end}}</li>
    {{end}}
  </ul>
  {{else}}
  <p class="muted">Nothing needs attention.</p>
  {{end}}
  {{end}}
</section>
<section aria-labelledby="issues-heading">
  <div class="section-head">
    <h2 id="issues-heading">Issues</h2>
    <a class="button" href="/?reload_issues=true">Recompute hours and clear issues</a>
  </div>
  {{if .Issues}}
  <table>
    <thead><tr><th scope="col">Teacher</th><th scope="col">Type</th><th scope="col">Description</th><th scope="col">Reported</th></tr></thead>
    <tbody>
    {{range .Issues}}
      <tr>
        <td>{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{end}}</td>
        <td>{{.Type}}</td>
        <td>{{.Description}}</td>
        <td>{{if .Reported}}yes{{else}}no{{end}}</td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">No issues recorded.</p>
  {{end}}
</section>
{{end}}
